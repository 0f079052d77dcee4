import {
  NO_ACCESS,
  PROGRAM_ORIGINS,
  QUALITIES,
  hostOf,
  mayReachProgram,
  setSignIn,
  shorten,
  signInChoice,
  signInPermissions,
  signInRetry,
  storedQuality,
  storeQuality,
  usesSignIn,
} from "./client.js";
import { POPUP_PORT } from "./tracker.js";

const api = globalThis.browser ?? globalThis.chrome;
const select = document.getElementById("quality");
const button = document.getElementById("download");
const status = document.getElementById("status");
const list = document.getElementById("downloads");
const allow = document.getElementById("allow");
const signInRow = document.getElementById("sign-in-row");
const signIn = document.getElementById("sign-in");
const retry = document.getElementById("retry");
// The button has the keyboard focus from the first moment, and again whenever the popup gets it back with
// nothing else chosen (Firefox opens a popup from its shortcut before it gives the popup the focus).
button.focus();
addEventListener("focus", () => {
  if (document.activeElement === document.body) button.focus();
});
// How many of the recent downloads the popup lists.
const LISTED = 3;


// The download that the status line speaks of: once it ends, the list below says how, and the line clears.
let shownFor;
function show(message, ok, id = undefined) {
  status.textContent = shorten(message, 200);
  status.classList.toggle("error", !ok);
  shownFor = id;
  allow.hidden = message !== NO_ACCESS;
}

let recent = [];
// A download that failed because the site wants the user signed in: offered again with the sign-in.
let retryFor;
function render() {
  retryFor = recent.slice(0, LISTED).find((d) => d.ended && !d.ok && d.needsSignIn && hostOf(d.url));
  retry.hidden = !retryFor;
  if (retryFor) retry.textContent = signInRetry(hostOf(retryFor.url));
  list.replaceChildren(
    ...recent.slice(0, LISTED).map((d) => {
      const item = document.createElement("li");
      item.textContent = shorten(d.text, 200);
      item.title = d.url ?? "";
      item.className = !d.ended ? "running" : d.ok ? "ok" : "failed";
      return item;
    }),
  );
}

for (const q of QUALITIES) select.add(new Option(q, q));
select.value = await storedQuality();
select.addEventListener("change", () => storeQuality(select.value));
button.focus();

// The page this popup was opened over: only that one is sent.
const [tab] = await api.tabs.query({ active: true, currentWindow: true });
const openedOver = { id: tab?.id, url: tab?.url, inPrivate: Boolean(tab?.incognito) };
// The user's choice for this site, remembered by its name alone.
const site = hostOf(openedOver.url);
if (site) {
  signInRow.hidden = false;
  document.getElementById("sign-in-text").textContent = signInChoice(site);
  signIn.checked = await usesSignIn(site);
  signIn.addEventListener("change", () => setSignIn(site, signIn.checked));
}

// The background sends and follows; the popup only shows, so closing it loses nothing.
const port = api.runtime.connect({ name: POPUP_PORT });
port.onMessage.addListener((message) => {
  if (message.type === "downloads") {
    recent = message.downloads;
  } else if (message.type === "download") {
    const at = recent.findIndex((d) => d.id === message.download.id);
    if (at >= 0) recent[at] = message.download;
    else recent.unshift(message.download);
    if (message.download.ended && message.download.id === shownFor) show("", true);
  } else if (message.type === "progress") {
    show(message.text, true);
  } else if (message.type === "answer") {
    const { ok, message: text, id } = message.answer;
    const ended = recent.find((d) => d.id === id)?.ended;
    show(ended ? "" : text, ok, id);
    button.disabled = false;
  }
  render();
});
port.postMessage({ type: "list", inPrivate: openedOver.inPrivate });

// Firefox lets the user take back the access to 127.0.0.1; the browser asks again only after a press.
allow.addEventListener("click", async () => {
  if (await api.permissions.request(PROGRAM_ORIGINS)) show("Access given back. Press the button again.", true);
});
if (!(await mayReachProgram())) show(NO_ACCESS, false);

// A press goes to the background, and the browser is asked for the sign-in, before anything here waits:
// Firefox allows the ask only within the click itself, and Chromium closes this popup to ask, after which
// the background carries the press on. The background checks that the tab still shows the page.
function press(url, withSignIn, checkTab) {
  button.disabled = true;
  show("Sending…", true);
  const host = hostOf(url);
  port.postMessage({
    type: "send",
    url,
    quality: select.value,
    tabId: openedOver.id,
    openedUrl: checkTab ? openedOver.url ?? "" : undefined,
    signIn: Boolean(withSignIn && host),
    inPrivate: openedOver.inPrivate,
  });
  if (withSignIn && host)
    api.permissions.request(signInPermissions(host)).then(
      (granted) => port.postMessage({ type: "permission", granted }),
      () => port.postMessage({ type: "permission", granted: false }),
    );
}

button.addEventListener("click", () => press(openedOver.url, signIn.checked, true));
retry.addEventListener("click", () => {
  const host = hostOf(retryFor.url);
  if (host === site) signIn.checked = true;
  setSignIn(host, true);
  press(retryFor.url, true, false);
});
button.focus();

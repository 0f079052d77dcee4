import {
  NO_ACCESS,
  NO_ADDRESS,
  PROGRAM_ORIGINS,
  QUALITIES,
  mayReachProgram,
  sendableAddress,
  shorten,
  storedQuality,
  storeQuality,
} from "./client.js";
import { POPUP_PORT } from "./tracker.js";

const api = globalThis.browser ?? globalThis.chrome;
const select = document.getElementById("quality");
const button = document.getElementById("download");
const status = document.getElementById("status");
const list = document.getElementById("downloads");
const allow = document.getElementById("allow");
// How many of the recent downloads the popup lists.
const LISTED = 3;

const TAB_CHANGED = "The page in this tab changed since this window opened. Open it again to send the new page.";
const TAB_CLOSED = "This tab was closed.";

// The download that the status line speaks of: once it ends, the list below says how, and the line clears.
let shownFor;
function show(message, ok, id = undefined) {
  status.textContent = shorten(message, 200);
  status.classList.toggle("error", !ok);
  shownFor = id;
  allow.hidden = message !== NO_ACCESS;
}

let recent = [];
function render() {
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
const openedOver = { id: tab?.id, url: tab?.url };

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

// Why the tab's page cannot be sent now, if it cannot.
async function tabProblem() {
  if (!openedOver.url) return NO_ADDRESS;
  let now;
  try {
    now = await api.tabs.get(openedOver.id);
  } catch {
    return TAB_CLOSED;
  }
  return now.url === openedOver.url ? sendableAddress(openedOver.url).problem : TAB_CHANGED;
}

// Firefox lets the user take back the access to 127.0.0.1; the browser asks again only after a press.
allow.addEventListener("click", async () => {
  if (await api.permissions.request(PROGRAM_ORIGINS)) show("Access given back. Press the button again.", true);
});
if (!(await mayReachProgram())) show(NO_ACCESS, false);

button.addEventListener("click", async () => {
  button.disabled = true;
  const problem = await tabProblem();
  if (problem) {
    show(problem, false);
    button.disabled = false;
    return;
  }
  show("Sending…", true);
  port.postMessage({ type: "send", url: openedOver.url, quality: select.value });
});

// The one place that talks to the program: POST /receive asks for a download, GET /state reads what became of
// it. Both on this computer only.

export const PROGRAM = "http://127.0.0.1:7860";
export const PROGRAM_URL = `${PROGRAM}/receive`;
export const QUALITIES = ["2160p", "1440p", "1080p", "720p", "480p", "360p"];
export const DEFAULT_QUALITY = "720p";
// The longest address the program takes, in bytes of UTF-8.
export const MAX_URL_BYTES = 8192;
// How long an answer may take: the program answers at once, so a longer wait means it is stuck or it is not
// the program.
export const ANSWER_TIMEOUT_MS = 5000;

export const NOT_RUNNING =
  "Plumtide+ Downloader is not running. Start it from your applications menu (or run plumtide-downloader), then try again.";
export const NO_ANSWER =
  "Plumtide+ Downloader did not answer within 5 seconds. Close it, start it again, then try again.";
export const NO_ADDRESS = "This tab has no address to send.";
export const NO_ACCESS =
  "Plumtide+ may not reach the program on this computer: its access to 127.0.0.1 was taken back. Press “Allow access”, then try again.";
// The one site the extension talks to: the program on this computer.
export const PROGRAM_ORIGINS = { origins: ["http://127.0.0.1/*"] };

export const notTheProgram = (status) =>
  `Something other than Plumtide+ Downloader answers on port 7860 (status ${status}). ` +
  "Close that program, start Plumtide+ Downloader, then try again.";

const api = globalThis.browser ?? globalThis.chrome;

// Whether the extension may still reach 127.0.0.1 (Firefox lets the user take that back). Outside a browser,
// in the unit tests, it may.
export async function mayReachProgram() {
  if (!api?.permissions?.contains) return true;
  try {
    return await api.permissions.contains(PROGRAM_ORIGINS);
  } catch {
    return true;
  }
}

export async function storedQuality() {
  const { quality } = await api.storage.local.get("quality");
  return QUALITIES.includes(quality) ? quality : DEFAULT_QUALITY;
}

export async function storeQuality(quality) {
  if (QUALITIES.includes(quality)) await api.storage.local.set({ quality });
}

// `text` cut to at most `max` characters, with an ellipsis where it was cut.
export function shorten(text, max = 120) {
  const chars = Array.from(String(text));
  return chars.length <= max ? chars.join("") : `${chars.slice(0, max - 1).join("")}…`;
}

// The address to send for `address`: {url} without its #fragment, which never reaches a site, or {problem}
// for what the program cannot download.
export function sendableAddress(address) {
  if (!address) return { problem: NO_ADDRESS };
  let url;
  try {
    url = new URL(address);
  } catch {
    return { problem: `Only web pages can be sent, and this is not a web address: ${shorten(address, 60)}` };
  }
  if (url.protocol !== "http:" && url.protocol !== "https:")
    return { problem: `Only web pages (http:// or https://) can be sent; this tab shows ${shorten(address, 60)}` };
  url.hash = "";
  const bytes = new TextEncoder().encode(url.href).length;
  if (bytes > MAX_URL_BYTES)
    return { problem: `This address is too long for Plumtide+ (${bytes} bytes; it takes up to ${MAX_URL_BYTES}).` };
  return { url: url.href };
}

// The program's own reply: a JSON object with "status" "ok" or "error" and a "message".
function programReply(body) {
  return (
    body !== null &&
    typeof body === "object" &&
    (body.status === "ok" || body.status === "error") &&
    typeof body.message === "string"
  );
}

// One request to the program, with a time-out. Resolves to {status, body} (body undefined when it is not
// JSON), or to {failure} with the text for the user. Never rejects.
async function ask(fetchImpl, url, init, timeoutMs) {
  let response;
  try {
    response = await fetchImpl(url, { ...init, signal: AbortSignal.timeout(timeoutMs) });
  } catch (error) {
    if (error?.name === "TimeoutError") return { failure: NO_ANSWER };
    // A fetch fails alike when nothing listens and when the user took back the extension's access.
    if (!(await mayReachProgram())) return { failure: NO_ACCESS };
    return { failure: NOT_RUNNING };
  }
  try {
    return { status: response.status, body: await response.json() };
  } catch (error) {
    if (error?.name === "TimeoutError") return { failure: NO_ANSWER };
    return { status: response.status, body: undefined };
  }
}

// Asks the program for a download, with the user's `cookies` for its site when given. The extension tells
// the user how each download ends itself (its notification), so the program opens no error box of its own
// for it ("error_box": false). Resolves to {ok, message, id}: the program's own message, and the id to
// follow the download by; or why there is none. Only the program's own "ok" is success. Never rejects.
export async function requestDownload(url, quality, fetchImpl = fetch, timeoutMs = ANSWER_TIMEOUT_MS, cookies = undefined) {
  const request = { url, quality, error_box: false, ...(cookies ? { cookies } : {}) };
  const answer = await ask(
    fetchImpl,
    PROGRAM_URL,
    { method: "POST", headers: { "Content-Type": "application/json" }, body: JSON.stringify(request) },
    timeoutMs,
  );
  if (answer.failure) return { ok: false, message: answer.failure };
  if (!programReply(answer.body)) return { ok: false, message: notTheProgram(answer.status) };
  const ok = answer.status >= 200 && answer.status < 300 && answer.body.status === "ok";
  const id = ok && typeof answer.body.id === "string" ? answer.body.id : undefined;
  return { ok, message: answer.body.message, id };
}

// Whether anything answers on the program's port (whoever it is: the browser helper tells whose).
export async function programListens(fetchImpl = fetch, timeoutMs = ANSWER_TIMEOUT_MS) {
  const answer = await ask(fetchImpl, `${PROGRAM}/state?id=0`, {}, timeoutMs);
  return !answer.failure || answer.failure === NO_ANSWER;
}

// The states a download ends in.
export const ENDED = ["complete", "already_saved", "failed"];

// What the program says of the download `id`: {state, percent, message, file}. A state of "unknown" when the
// program no longer knows it, "unreachable" when it does not answer, "no_access" when the extension may no
// longer ask. Never rejects.
export async function readState(id, fetchImpl = fetch, timeoutMs = ANSWER_TIMEOUT_MS) {
  const answer = await ask(fetchImpl, `${PROGRAM}/state?id=${encodeURIComponent(id)}`, {}, timeoutMs);
  if (answer.failure === NO_ACCESS) return { state: "no_access", message: answer.failure };
  if (answer.failure) return { state: "unreachable", message: answer.failure };
  if (!programReply(answer.body)) return { state: "unreachable", message: notTheProgram(answer.status) };
  if (answer.body.status !== "ok") return { state: "unknown", message: answer.body.message };
  const { state, percent, message, file } = answer.body;
  return {
    state: typeof state === "string" ? state : "unknown",
    percent: Number.isFinite(percent) ? percent : 0,
    message,
    file: typeof file === "string" ? file : undefined,
  };
}

// The words for a download's state, as the popup, the badge's title and the notification show it.
export function stateText(s) {
  switch (s.state) {
    case "complete":
      return `Saved: ${s.file}`;
    case "already_saved":
      return `Already saved: ${s.file}`;
    case "failed":
      return `Failed: ${shorten(s.message.replace(/^Download failed: /, ""), 300)}`;
    case "waiting":
      return "Waiting for its turn…";
    case "downloading":
      return shorten(s.message, 120);
    default:
      return `Failed: ${shorten(s.message, 300)}`;
  }
}

// The address a context-menu click stands for: the link, else the page of the frame that was clicked (a frame
// from another site holds a page of its own), else the tab's page. Never a video's own source: the page
// names the video and carries its title, and a blob: source names nothing the program could fetch.
export function addressFor(info) {
  return info.linkUrl || info.frameUrl || info.pageUrl;
}

// --- the user's sign-in -------------------------------------------------------------------------------------

// What the browser must allow before the extension reads a site's cookies: that one site, over https and http
// (Chromium shows a site's non-Secure cookies only with http granted too).
export function signInPermissions(host) {
  return { permissions: ["cookies"], origins: [`https://${host}/*`, `http://${host}/*`] };
}

export const signInChoice = (host) => `Use my sign-in on ${host}`;
export const signInRetry = (host) => `Try again with my sign-in on ${host}`;
export const signInNotGiven = (host) =>
  `Nothing was sent: the browser was not allowed to hand over your sign-in on ${host}. Press again and allow it, or send the video without your sign-in.`;
export const NO_HELPER_FOR_SIGN_IN =
  "Nothing was sent: your sign-in goes only to your own Plumtide+ Downloader, which its browser helper confirms, and the helper did not answer. Install Plumtide+ Downloader again, then try again.";

// Whether a failure's text says the site wants the user signed in.
export function needsSignIn(text) {
  return /with your sign-in/.test(String(text ?? ""));
}

// The host of a web address, or undefined.
export function hostOf(address) {
  try {
    const url = new URL(address);
    return url.protocol === "http:" || url.protocol === "https:" ? url.hostname : undefined;
  } catch {
    return undefined;
  }
}

// A cookie as the request carries it: what the browsers' cookies API gives, and nothing else of it.
export function cookieMember(c) {
  const member = {
    name: c.name,
    value: c.value,
    domain: c.domain,
    path: c.path,
    secure: Boolean(c.secure),
    httpOnly: Boolean(c.httpOnly),
    hostOnly: Boolean(c.hostOnly),
  };
  if (Number.isFinite(c.expirationDate)) member.expirationDate = c.expirationDate;
  return member;
}

// The sites whose videos go with the user's sign-in: their names alone, never a cookie.
const SIGN_IN_SITES = "signInSites";
const SITES_KEPT = 200;

export async function usesSignIn(host) {
  const { [SIGN_IN_SITES]: sites = [] } = await api.storage.local.get(SIGN_IN_SITES);
  return Array.isArray(sites) && sites.includes(host);
}

export async function setSignIn(host, on) {
  const { [SIGN_IN_SITES]: stored = [] } = await api.storage.local.get(SIGN_IN_SITES);
  const sites = (Array.isArray(stored) ? stored : []).filter((s) => s !== host);
  if (on) sites.unshift(host);
  await api.storage.local.set({ [SIGN_IN_SITES]: sites.slice(0, SITES_KEPT) });
}

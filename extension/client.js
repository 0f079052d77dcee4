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

// Asks the program for a download. Resolves to {ok, message, id}: the program's own message, and the id to
// follow the download by; or why there is none. Only the program's own "ok" is success. Never rejects.
export async function requestDownload(url, quality, fetchImpl = fetch, timeoutMs = ANSWER_TIMEOUT_MS) {
  const answer = await ask(
    fetchImpl,
    PROGRAM_URL,
    { method: "POST", headers: { "Content-Type": "application/json" }, body: JSON.stringify({ url, quality }) },
    timeoutMs,
  );
  if (answer.failure) return { ok: false, message: answer.failure };
  if (!programReply(answer.body)) return { ok: false, message: notTheProgram(answer.status) };
  const ok = answer.status >= 200 && answer.status < 300 && answer.body.status === "ok";
  const id = ok && typeof answer.body.id === "string" ? answer.body.id : undefined;
  return { ok, message: answer.body.message, id };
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

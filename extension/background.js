// The background: the context-menu entry, the popup's requests, and the downloads it follows. Nothing here
// listens to web pages: no content script, no external messages; the popup's port is checked to be this
// extension's own.
import { NOT_RUNNING, addressFor, requestDownload, sendableAddress, shorten, storedQuality } from "./client.js";
import { POPUP_PORT, WAKE_ALARM, downloads, onChange, resume, started, tellRefusal } from "./tracker.js";

const api = globalThis.browser ?? globalThis.chrome;
const MENU_ID = "plumtide-download";

api.runtime.onInstalled.addListener(() => {
  api.contextMenus.create({
    id: MENU_ID,
    title: "Download with Plumtide+",
    contexts: ["page", "frame", "link", "video"],
  });
});

// The small program that the installers register with the browsers, which starts Plumtide+ Downloader.
export const HOST = "com.halvorne.plumtide_downloader";
export const STARTING = "Starting Plumtide+ Downloader…";

// Asks the host to start the program. Resolves to {ok} once the program listens, or {ok: false, message}
// with the host's reason; with no host installed the message is undefined, and NOT_RUNNING stands.
export async function startProgram() {
  let reply;
  try {
    reply = await api.runtime.sendNativeMessage(HOST, { action: "start" });
  } catch {
    return { ok: false };
  }
  if (reply?.status === "ok") return { ok: true };
  return { ok: false, message: typeof reply?.message === "string" ? reply.message : undefined };
}

// Sends `address` to the program, starting it when it is not running, and follows what it took. Resolves
// to {ok, message, id}; every outcome also reaches the badge, and a refusal a notification unless `quiet()`
// (the popup that asked is still open and shows it). `progress(text)` hears of a start.
export async function download(address, quality, quiet = () => false, progress = () => {}) {
  const sendable = sendableAddress(address);
  let answer = sendable.problem
    ? { ok: false, message: sendable.problem }
    : await requestDownload(sendable.url, quality);
  if (!answer.ok && answer.message === NOT_RUNNING) {
    progress(STARTING);
    const start = await startProgram();
    if (start.ok) answer = await requestDownload(sendable.url, quality);
    else if (start.message) answer = { ok: false, message: start.message };
  }
  if (answer.ok && answer.id) await started(answer.id, sendable.url, answer.message);
  else if (!answer.ok && !quiet()) await tellRefusal(sendable.url ?? address, answer.message);
  return { ...answer, message: shorten(answer.message, 200) };
}

// Exposed for the tests: a native menu cannot be clicked from one.
export async function onMenuClicked(info) {
  if (info.menuItemId !== MENU_ID) return undefined;
  return download(addressFor(info), await storedQuality());
}
globalThis.plumtideMenuClicked = onMenuClicked;
globalThis.plumtideDownloads = downloads;

api.contextMenus.onClicked.addListener((info) => {
  onMenuClicked(info);
});

// The popup: it sends {url, quality} and hears the answer and every change of the downloads, for as long as
// it is open. The download goes on when it closes.
api.runtime.onConnect.addListener((port) => {
  if (port.name !== POPUP_PORT || port.sender?.id !== api.runtime.id) return port.disconnect();
  let open = true;
  const post = (message) => {
    if (open) port.postMessage(message);
  };
  const stop = onChange((d) => post({ type: "download", download: d }));
  port.onDisconnect.addListener(() => {
    open = false;
    stop();
  });
  port.onMessage.addListener(async (message) => {
    if (message?.type !== "send") return;
    const answer = await download(String(message.url ?? ""), String(message.quality ?? ""), () => open, (text) =>
      post({ type: "progress", text }),
    );
    post({ type: "answer", answer });
  });
  downloads().then((list) => post({ type: "downloads", downloads: list }));
});

// Each start of the background takes up the unfinished downloads: these two events only wake it for that,
// after a browser start and while downloads run.
api.runtime.onStartup.addListener(() => {});
api.alarms.onAlarm.addListener((alarm) => {
  if (alarm.name === WAKE_ALARM) resume();
});
resume();

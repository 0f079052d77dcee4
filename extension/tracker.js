// Follows each download the extension asked for until it ends, and tells the user where it will be seen: a
// system notification, the toolbar badge, and any open popup. The list lives in local storage, so that a
// background that the browser stopped, or a browser started again, takes it up where it was.
import { ENDED, needsSignIn, readState, stateText } from "./client.js";

const api = globalThis.browser ?? globalThis.chrome;

// The name of the port on which the popup talks to the background.
export const POPUP_PORT = "plumtide-popup";

// How often a running download is looked at, and how many looks in a row may find no program before the
// download counts as lost with it.
export const POLL_MS = 1000;
export const MISSES_ALLOWED = 3;
// How many ended downloads are kept for the popup.
const KEPT = 20;

// The alarm that wakes a stopped background while downloads run; the browsers' shortest period.
export const WAKE_ALARM = "plumtide-follow";
const WAKE_MINUTES = 0.5;

export const CLOSED = "Failed: Plumtide+ Downloader was closed before the download ended.";
export const FORGOTTEN = "Failed: Plumtide+ Downloader no longer knows this download (it was started again).";

const listeners = new Set();
const following = new Set();
let updates = Promise.resolve();

// Calls `listener(download)` with every change; returns the call that stops it.
export function onChange(listener) {
  listeners.add(listener);
  return () => listeners.delete(listener);
}

// The downloads asked for from private windows: kept in this background's memory alone, never in storage,
// and shown only in private windows' popups. A background that the browser stops forgets them.
let privateList = [];

// The downloads of normal windows, or with `inPrivate` those of private windows.
export async function downloads(inPrivate = false) {
  if (inPrivate) return structuredClone(privateList);
  const { downloads = [] } = await api.storage.local.get("downloads");
  return downloads;
}

function placed(list, download) {
  const at = list.findIndex((d) => d.id === download.id);
  if (at >= 0) list[at] = download;
  else list.unshift(download);
  const ended = list.filter((d) => d.ended);
  return list.filter((d) => !d.ended || ended.indexOf(d) < KEPT);
}

// Records `download` (by its id) where it stands, a new one first, in one queue so that no change overwrites
// another. A write that fails (storage full, a browser going away) fails for its caller alone: the queue goes
// on with the next.
function record(download) {
  const write = updates.then(async () => {
    if (download.private) privateList = placed(privateList, download);
    else await api.storage.local.set({ downloads: placed(await downloads(), download) });
  });
  updates = write.catch(() => {});
  for (const listener of listeners) {
    try {
      listener(download);
    } catch {
      // a popup that closed meanwhile
    }
  }
  return write;
}

// A browser call whose failure (a closed window, a browser without the feature) must not stop the rest.
async function quietly(call) {
  try {
    await call();
  } catch {
    // nothing to tell anyone
  }
}

// A private window's download changes nothing that normal windows show.
async function showBadge(download) {
  if (download.private) return;
  const colour = !download.ended ? "#1f6feb" : download.ok ? "#1a7f37" : "#b42318";
  const text = !download.ended ? "…" : download.ok ? "✓" : "!";
  await quietly(() => api.action.setBadgeBackgroundColor({ color: colour }));
  await quietly(() => api.action.setBadgeText({ text }));
  await quietly(() => api.action.setTitle({ title: `Plumtide+: ${download.text}` }));
}

export const PRIVATE_ENDED = "A download asked for from a private window has ended: its popup there says how.";

// A notification that only informs: nothing happens on a click. One of a private window's download names
// nothing of it.
export async function notify(id, text, inPrivate = false) {
  if (inPrivate) text = PRIVATE_ENDED;
  await quietly(() =>
    api.notifications.create(`plumtide-${id}`, {
      type: "basic",
      iconUrl: api.runtime.getURL("icons/icon-128.png"),
      title: "Plumtide+ Downloader",
      message: text,
    }),
  );
}

// Tells the user of an outcome that came without a download to follow: a refusal, or no program.
export async function tellRefusal(url, message, inPrivate = false) {
  const download = { id: `refused-${Date.now()}`, url, ended: true, ok: false, text: `Failed: ${message}` };
  if (inPrivate) download.private = true;
  await record(download);
  await showBadge(download);
  await notify(download.id, download.text, inPrivate);
}

// Records a download that the program took, and follows it.
export async function started(id, url, message, inPrivate = false) {
  const download = { id, url, ended: false, ok: false, state: "waiting", text: message };
  if (inPrivate) download.private = true;
  await record(download);
  await showBadge(download);
  follow(id, url, inPrivate);
}

// A browser stops a background that has made no extension call for about 30 s, whatever its timers wait
// for: each look at a download makes one, so that a download that holds one state for minutes is still
// followed. The alarm wakes a background stopped all the same.
async function stayAwake() {
  await quietly(() => api.runtime.getPlatformInfo());
}

// Follows the download `id` of `url` until it ends. A second call for the same id does nothing.
export async function follow(id, url, inPrivate = false) {
  if (following.has(id)) return;
  following.add(id);
  await quietly(() => api.alarms.create(WAKE_ALARM, { periodInMinutes: WAKE_MINUTES }));
  let misses = 0;
  let last = (await downloads(inPrivate)).find((d) => d.id === id);
  const mark = (d) => (inPrivate && d ? { ...d, private: true } : d);
  try {
    for (;;) {
      await stayAwake();
      const s = await readState(id);
      let download;
      if (s.state === "no_access") {
        // The download goes on in the program; it is followed again once the access is given back.
        download = { ...last, id, url, ended: false, text: s.message };
      } else if (s.state === "unreachable" && ++misses < MISSES_ALLOWED) {
        download = last;
      } else if (s.state === "unreachable" || s.state === "unknown") {
        download = { id, url, ended: true, ok: false, text: s.state === "unknown" ? FORGOTTEN : CLOSED };
      } else {
        misses = 0;
        const ended = ENDED.includes(s.state);
        download = { id, url, ended, ok: ended && s.state !== "failed", state: s.state, text: stateText(s) };
        // Read from the whole message: the text kept is shortened.
        if (s.state === "failed" && needsSignIn(s.message)) download.needsSignIn = true;
      }
      download = mark(download);
      if (download && (download.text !== last?.text || download.ended)) {
        last = download;
        await record(download);
        await showBadge(download);
      }
      if (download?.ended) {
        await notify(id, download.text, inPrivate);
        return;
      }
      await new Promise((resolve) => setTimeout(resolve, POLL_MS));
    }
  } finally {
    following.delete(id);
    if (following.size === 0) await quietly(() => api.alarms.clear(WAKE_ALARM));
  }
}

// Takes up again the downloads that a stopped background, or a closed browser, was following.
export async function resume() {
  for (const d of await downloads()) if (!d.ended && !d.id.startsWith("refused-")) follow(d.id, d.url);
}

// The background: the context-menu entry, the popup's requests, and the downloads it follows. Nothing here
// listens to web pages: no content script, no external messages; the popup's port is checked to be this
// extension's own.
import {
  NO_ADDRESS,
  NO_HELPER_FOR_SIGN_IN,
  addressFor,
  cookieMember,
  hostOf,
  programListens,
  requestDownload,
  sendableAddress,
  shorten,
  signInNotGiven,
  signInPermissions,
  storedQuality,
  usesSignIn,
} from "./client.js";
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
// with the host's reason; with no host installed the message is undefined.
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

// How long a press with the user's sign-in waits for the browser's permission: Chromium closes the popup
// to ask, and the background carries the press on.
export const PERMISSION_WAIT_MS = 60000;

// Whether the browser allows `wanted`, once it does or within PERMISSION_WAIT_MS; false at once when
// `refused` resolves (the popup heard the user say no). Each look is an extension call, which keeps a
// background that waits from being stopped.
async function permitted(wanted, refused) {
  let no = false;
  refused?.then(() => (no = true));
  const until = Date.now() + PERMISSION_WAIT_MS;
  while (!no && Date.now() < until) {
    try {
      if (await api.permissions.contains(wanted)) return true;
    } catch {
      return false;
    }
    await new Promise((resolve) => setTimeout(resolve, 250));
  }
  return false;
}

// The cookies that the tab's page would send to `url`: from the tab's own cookie store (a Firefox
// container, a private window), and for a frame of another site (`inFrameOf`: the tab's address) from the
// partition of that tab's site where the browser keeps one (Firefox). Never two partitions mixed.
async function siteCookies(url, tabId, inFrameOf) {
  let storeId;
  try {
    storeId = (await api.tabs.get(tabId)).cookieStoreId;
  } catch {
    // a tab closed meanwhile: its store is asked below
  }
  const partitioned = storeId !== undefined && inFrameOf;
  if (storeId === undefined) {
    try {
      storeId = (await api.cookies.getAllCookieStores()).find((s) => s.tabIds?.includes(tabId))?.id;
    } catch {
      storeId = undefined;
    }
  }
  const query = { url, ...(storeId !== undefined ? { storeId } : {}) };
  if (partitioned) {
    try {
      return (await api.cookies.getAll({ ...query, partitionKey: { topLevelSite: new URL(inFrameOf).origin } })).map(
        cookieMember,
      );
    } catch {
      // a browser with no partitions: its one store below
    }
  }
  return (await api.cookies.getAll(query)).map(cookieMember);
}

// Sends `address` to the program and follows what it took. The browser helper is asked first: it starts the
// program when none runs, and refuses when the program on port 7860 is another user's, which would take
// this user's press, and their sign-in. With `press.signIn` ({tabId, inFrameOf}) the site's cookies go
// along, only once the browser allowed them and the helper confirmed the program is this user's.
// `press.inPrivate`: asked from a private window, whose downloads are kept in memory alone. Resolves to {ok,
// message, id}; every outcome also reaches the badge, and a refusal a notification unless `quiet()` (the
// popup that asked is still open and shows it). `progress(text)` hears of a start.
export async function download(address, quality, quiet = () => false, progress = () => {}, press = {}) {
  const sendable = sendableAddress(address);
  let answer;
  if (sendable.problem) {
    answer = { ok: false, message: sendable.problem };
  } else {
    if (!(await programListens())) progress(STARTING);
    const start = await startProgram();
    let cookies;
    if (!start.ok && start.message) {
      answer = { ok: false, message: start.message };
    } else if (press.signIn && !start.ok) {
      answer = { ok: false, message: NO_HELPER_FOR_SIGN_IN };
    } else if (press.signIn) {
      const host = hostOf(sendable.url);
      if (await permitted(signInPermissions(host), press.refused))
        cookies = await siteCookies(sendable.url, press.signIn.tabId, press.signIn.inFrameOf);
      else answer = { ok: false, message: signInNotGiven(host) };
    }
    answer ??= await requestDownload(sendable.url, quality, fetch, undefined, cookies);
  }
  const inPrivate = Boolean(press.inPrivate);
  if (answer.ok && answer.id) await started(answer.id, sendable.url, answer.message, inPrivate);
  else if (!answer.ok && !quiet()) await tellRefusal(sendable.url ?? address, answer.message, inPrivate);
  return { ...answer, message: shorten(answer.message, 200) };
}

// Exposed for the tests: a native menu cannot be clicked from one.
export async function onMenuClicked(info, tab) {
  if (info.menuItemId !== MENU_ID) return undefined;
  const address = addressFor(info);
  const press = { inPrivate: Boolean(tab?.incognito) };
  // A site whose videos the user chose to send with the sign-in, and whose cookies the browser allows.
  const host = hostOf(address);
  if (host && tab?.id !== undefined && (await usesSignIn(host))) {
    let allowed = false;
    try {
      allowed = await api.permissions.contains(signInPermissions(host));
    } catch {
      allowed = false;
    }
    if (allowed) press.signIn = { tabId: tab.id, inFrameOf: address !== tab.url ? tab.url : undefined };
  }
  return download(address, await storedQuality(), () => false, () => {}, press);
}
globalThis.plumtideMenuClicked = onMenuClicked;
globalThis.plumtideDownloads = downloads;

api.contextMenus.onClicked.addListener((info, tab) => {
  onMenuClicked(info, tab);
});

export const TAB_CHANGED = "The page in this tab changed since this window opened. Open it again to send the new page.";
export const TAB_CLOSED = "This tab was closed.";

// Why the page that a popup was opened over cannot be sent now, if it cannot: the tab closed, or shows
// another page since.
async function tabProblem(tabId, openedUrl) {
  if (!openedUrl) return NO_ADDRESS;
  let now;
  try {
    now = await api.tabs.get(tabId);
  } catch {
    return TAB_CLOSED;
  }
  return now.url === openedUrl ? undefined : TAB_CHANGED;
}

// The popup: it sends {url, quality} and hears the answer and every change of the downloads, for as long as
// it is open. The download goes on when it closes.
api.runtime.onConnect.addListener((port) => {
  if (port.name !== POPUP_PORT || port.sender?.id !== api.runtime.id) return port.disconnect();
  let open = true;
  const post = (message) => {
    if (open) port.postMessage(message);
  };
  // Which windows' downloads this popup shows: a private window's, or the normal ones; none until it says.
  let inPrivate;
  const stop = onChange((d) => {
    if (inPrivate !== undefined && Boolean(d.private) === inPrivate) post({ type: "download", download: d });
  });
  port.onDisconnect.addListener(() => {
    open = false;
    stop();
  });
  // The popup says whether the user let the browser hand over the sign-in, when the popup is still there
  // to hear it (Firefox; Chromium closes it to ask).
  let refuse;
  const refused = new Promise((resolve) => (refuse = resolve));
  port.onMessage.addListener(async (message) => {
    if (message?.type === "permission" && message.granted === false) refuse();
    if (message?.type !== "send") return;
    if (Number.isInteger(message.tabId) && typeof message.openedUrl === "string") {
      const problem = await tabProblem(message.tabId, message.openedUrl);
      if (problem) return post({ type: "answer", answer: { ok: false, message: problem } });
    }
    const press = { inPrivate: Boolean(message.inPrivate), refused };
    if (message.signIn && Number.isInteger(message.tabId)) press.signIn = { tabId: message.tabId };
    const answer = await download(
      String(message.url ?? ""),
      String(message.quality ?? ""),
      () => open,
      (text) => post({ type: "progress", text }),
      press,
    );
    post({ type: "answer", answer });
  });
  // A private window's popup lists that window's kind alone; the port says which it is.
  port.onMessage.addListener((message) => {
    if (message?.type !== "list") return;
    inPrivate = Boolean(message.inPrivate);
    downloads(inPrivate).then((list) => post({ type: "downloads", downloads: list }));
  });
});

// Each start of the background takes up the unfinished downloads: these two events only wake it for that,
// after a browser start and while downloads run.
api.runtime.onStartup.addListener(() => {});
api.alarms.onAlarm.addListener((alarm) => {
  if (alarm.name === WAKE_ALARM) resume();
});
resume();

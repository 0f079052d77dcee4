// The context-menu entry. Nothing here listens to web pages: no content script, no external messages.
import { addressFor, requestDownload, storedQuality } from "./client.js";

const api = globalThis.browser ?? globalThis.chrome;
const MENU_ID = "plumtide-download";

api.runtime.onInstalled.addListener(() => {
  api.contextMenus.create({
    id: MENU_ID,
    title: "Download with Plumtide+",
    contexts: ["link", "video"],
  });
});

// Exposed for the tests: a native menu cannot be clicked from one.
export async function onMenuClicked(info, tab) {
  if (info.menuItemId !== MENU_ID) return undefined;
  const answer = await requestDownload(addressFor(info), await storedQuality());
  const where = tab?.id === undefined ? {} : { tabId: tab.id };
  await api.action.setBadgeBackgroundColor({ color: answer.ok ? "#1f6feb" : "#b42318", ...where });
  await api.action.setBadgeText({ text: answer.ok ? "✓" : "!", ...where });
  await api.action.setTitle({ title: `Plumtide+: ${answer.message}`, ...where });
  return answer;
}
globalThis.plumtideMenuClicked = onMenuClicked;

api.contextMenus.onClicked.addListener(onMenuClicked);

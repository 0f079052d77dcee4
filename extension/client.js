// The one place that talks to the program: POST /receive on this computer.

export const PROGRAM_URL = "http://127.0.0.1:7860/receive";
export const QUALITIES = ["2160p", "1440p", "1080p", "720p", "480p", "360p"];
export const DEFAULT_QUALITY = "720p";
export const NOT_RUNNING =
  "Plumtide+ Downloader is not running. Start it from your applications menu (or run plumtide-downloader), then try again.";

const api = globalThis.browser ?? globalThis.chrome;

export async function storedQuality() {
  const { quality } = await api.storage.local.get("quality");
  return QUALITIES.includes(quality) ? quality : DEFAULT_QUALITY;
}

export async function storeQuality(quality) {
  if (QUALITIES.includes(quality)) await api.storage.local.set({ quality });
}

// Asks the program for a download. Resolves to {ok, message}: the program's own message for every answer, or
// why there was none. Never rejects.
export async function requestDownload(url, quality, fetchImpl = fetch) {
  let response;
  try {
    response = await fetchImpl(PROGRAM_URL, {
      method: "POST",
      headers: { "Content-Type": "application/json" },
      body: JSON.stringify({ url, quality }),
    });
  } catch {
    // With the host permission granted, a failed fetch means nothing listens on the port.
    return { ok: false, message: NOT_RUNNING };
  }
  let message = `The program answered with status ${response.status}.`;
  try {
    const body = await response.json();
    if (typeof body?.message === "string") message = body.message;
  } catch {
    // not JSON: the status says enough
  }
  return { ok: response.ok, message };
}

// The address a context-menu click stands for: the link, else the video's own source, else the page (a blob:
// source, or none, names nothing the program could fetch).
export function addressFor(info) {
  if (info.linkUrl) return info.linkUrl;
  if (info.mediaType === "video" && info.srcUrl && !info.srcUrl.startsWith("blob:")) return info.srcUrl;
  return info.pageUrl;
}

// The extension against the real program, yt-dlp and FFmpeg: from the popup's button, or the menu on a video
// in a frame from another site, to an MP4 in the download folder; and the browser hears how each ended.
import { after, before, test } from "node:test";
import assert from "node:assert/strict";
import { existsSync, mkdtempSync, readdirSync, rmSync, writeFileSync } from "node:fs";
import os from "node:os";
import path from "node:path";

import {
  codecs,
  extensionWorker,
  launchChromium,
  makeVideoPage,
  openPopup,
  pressDownload,
  serve,
  serveFiles,
  startProgram,
  waitFor,
} from "./helpers.mjs";

let tmp, chromium, site, program, w;

before(async () => {
  tmp = mkdtempSync(path.join(os.tmpdir(), "plumtide-road-"));
  makeVideoPage(path.join(tmp, "site"), "Harbour at dawn");
  writeFileSync(path.join(tmp, "site", "novideo.html"), "<!doctype html><title>Nothing to see</title><p>Words only.");
  site = await serveFiles(path.join(tmp, "site"));
  program = await startProgram(path.join(tmp, "program"), path.join(tmp, "home"));
  chromium = await launchChromium();
  const { browser, extension } = chromium;
  w = await extensionWorker(browser, extension);
});

after(async () => {
  await chromium?.close();
  await program?.stop();
  await site?.close();
  rmSync(tmp, { recursive: true, force: true });
});

// The newest download the background follows, once it has ended.
async function ended() {
  let latest;
  await waitFor(async () => {
    [latest] = await w.evaluate(() => globalThis.plumtideDownloads());
    return latest?.ended;
  }, 90000);
  return latest;
}

const saved = () => (existsSync(program.downloads) ? readdirSync(program.downloads).sort() : []);

test("the popup's button saves the tab's video as H.264 and AAC, and the popup says so", async () => {
  const { browser, extension } = chromium;
  const page = await browser.newPage();
  const address = `http://127.0.0.1:${site.port}/index.html`;
  await page.goto(address);
  const popup = await openPopup(browser, extension, page);
  assert.deepEqual(await pressDownload(popup), { text: `Downloading ${address} in 720p`, error: false });
  // yt-dlp names the video after the page's title.
  assert.equal((await ended()).text, "Saved: Harbour at dawn (1).mp4");
  assert.ok(
    await waitFor(async () => (await popup.$$eval("#downloads li", (l) => l.map((i) => i.textContent)))[0] === "Saved: Harbour at dawn (1).mp4"),
  );
  assert.deepEqual(saved(), ["Harbour at dawn (1).mp4"]);
  assert.deepEqual(codecs(path.join(program.downloads, "Harbour at dawn (1).mp4")), ["h264", "aac"]);
  await popup.close();
  await page.close();
});

test("a page with no video fails, and the browser shows the program's own words", async () => {
  const address = `http://127.0.0.1:${site.port}/novideo.html`;
  const answer = await w.evaluate((link) => globalThis.plumtideMenuClicked({ menuItemId: "plumtide-download", linkUrl: link }), address);
  assert.equal(answer.ok, true);
  const outcome = await ended();
  assert.equal(outcome.ok, false);
  assert.match(outcome.text, /^Failed: no video was found at this address/);
  assert.equal(await w.evaluate(() => chrome.action.getBadgeText({})), "!");
});

test("a video in a frame from another site: the frame's page is sent and saved", async () => {
  // The outer page on another site (localhost is not 127.0.0.1) embeds a video page.
  makeVideoPage(path.join(tmp, "player"), "Lighthouse at dusk");
  const player = await serveFiles(path.join(tmp, "player"));
  const frame = `http://127.0.0.1:${player.port}/index.html`;
  const outer = await serve(0, () => ({ status: 200, type: "text/html", body: `<title>Blog</title><iframe src="${frame}"></iframe>` }));
  try {
    const { browser } = chromium;
    const page = await browser.newPage();
    const pageUrl = `http://localhost:${outer.port}/post`;
    await page.goto(pageUrl);
    assert.ok(page.frames().some((f) => f.url() === frame));
    // What Chromium's menu hands the extension for a right-click on the video in that frame.
    const answer = await w.evaluate(
      (info) => globalThis.plumtideMenuClicked(info),
      { menuItemId: "plumtide-download", mediaType: "video", srcUrl: "blob:http://127.0.0.1/1", frameUrl: frame, pageUrl },
    );
    assert.equal(answer.message, `Downloading ${frame} in 720p`);
    assert.equal((await ended()).text, "Saved: Lighthouse at dusk (1).mp4");
    assert.deepEqual(saved(), ["Harbour at dawn (1).mp4", "Lighthouse at dusk (1).mp4"]);
    await page.close();
  } finally {
    await outer.close();
    await player.close();
  }
});

// The extension against the real program: its requests get the program's answers, and the whole road from the
// popup's button to an MP4 in the download folder, with the real yt-dlp and FFmpeg.
import { after, before, test } from "node:test";
import assert from "node:assert/strict";
import { existsSync, mkdtempSync, readdirSync, rmSync } from "node:fs";
import os from "node:os";
import path from "node:path";

import { codecs, launchChromium, makeVideoPage, openPopup, pressDownload, serveFiles, startProgram, waitFor } from "./helpers.mjs";

let tmp, chromium, site, program;

before(async () => {
  tmp = mkdtempSync(path.join(os.tmpdir(), "plumtide-road-"));
  makeVideoPage(path.join(tmp, "site"), "Harbour at dawn");
  site = await serveFiles(path.join(tmp, "site"));
  program = await startProgram(path.join(tmp, "program"), path.join(tmp, "home"));
  chromium = await launchChromium();
});

after(async () => {
  await chromium?.close();
  await program?.stop();
  await site?.close();
  rmSync(tmp, { recursive: true, force: true });
});

test("the popup's button saves the tab's video as H.264 and AAC in the download folder", async () => {
  const { browser, extension } = chromium;
  const page = await browser.newPage();
  const address = `http://127.0.0.1:${site.port}/index.html`;
  await page.goto(address);
  const popup = await openPopup(browser, extension, page);
  assert.deepEqual(await pressDownload(popup), { text: `Downloading ${address} in 720p`, error: false });
  // yt-dlp names the video after the page's title.
  const saved = path.join(program.downloads, "Harbour at dawn (1).mp4");
  const done = await waitFor(
    () => existsSync(saved) && readdirSync(program.downloads).length === 1,
    90000,
  );
  assert.ok(done, `in the folder: ${existsSync(program.downloads) ? readdirSync(program.downloads) : "nothing"}`);
  assert.deepEqual(codecs(saved), ["h264", "aac"]);
  await popup.close();
  await page.close();
});

test("a refusal from the program reaches the extension with its own message", async () => {
  const { browser, extension } = chromium;
  const worker = await (
    await browser.waitForTarget((t) => t.type() === "service_worker" && t.url().includes(extension.id))
  ).worker();
  // A link with an empty address: the program answers 400 "No URL received".
  const answer = await worker.evaluate((info) => globalThis.plumtideMenuClicked(info, undefined), {
    menuItemId: "plumtide-download",
    linkUrl: "",
    pageUrl: "",
  });
  assert.deepEqual(answer, { ok: false, message: "No URL received" });
});

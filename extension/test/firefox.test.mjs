// The extension in Debian's Firefox. Its toolbar popup cannot be opened from a test, so the popup page is
// opened as a tab of its own (for the remembered quality) and the background's menu handler is run there:
// against a stand-in of the program, then the whole road with the real program, yt-dlp and FFmpeg.
import { after, before, test } from "node:test";
import assert from "node:assert/strict";
import { existsSync, mkdtempSync, readdirSync, rmSync } from "node:fs";
import os from "node:os";
import path from "node:path";

import puppeteer from "puppeteer-core";

import { EXTENSION_DIR, codecs, makeVideoPage, onPath, programReply, serve, serveFiles, sleep, startProgram, waitFor } from "./helpers.mjs";

const ADDON_ID = "plumtide-downloader@halvorne.com";
const UUID = "6c7c3e0e-6d1f-4a57-9f4e-2b2c1a6f0a11"; // fixed, so that the test knows the extension's address
let tmp, browser, page;

before(async () => {
  tmp = mkdtempSync(path.join(os.tmpdir(), "plumtide-firefox-"));
  browser = await puppeteer.launch({
    browser: "firefox",
    executablePath: onPath("firefox-esr") ?? onPath("firefox"),
    headless: true,
    enableExtensions: true,
    userDataDir: path.join(tmp, "profile"),
    extraPrefsFirefox: { "extensions.webextensions.uuids": JSON.stringify({ [ADDON_ID]: UUID }) },
    args: ["--remote-allow-system-access"],
  });
  await browser.installExtension(EXTENSION_DIR);
  page = await browser.newPage();
  // Firefox loads the page but never reports the navigation's end to the test driver.
  await page.goto(`moz-extension://${UUID}/popup.html`, { waitUntil: "domcontentloaded", timeout: 2000 }).catch(() => {});
  await page.waitForFunction(() => document.getElementById("quality").options.length > 0);
});

after(async () => {
  await browser?.close();
  rmSync(tmp, { recursive: true, force: true });
});

// What the context menu's click does, in the extension's own pages.
function menuClick(info) {
  return page.evaluate(async (i) => {
    const background = await import("./background.js");
    return background.onMenuClicked({ menuItemId: "plumtide-download", ...i }, undefined);
  }, info);
}

test("context menu in Firefox: the right address with the remembered quality, and the program's answer", async () => {
  const program = await serve(7860, programReply);
  try {
    assert.equal(await page.$eval("#quality", (s) => s.value), "720p");
    await page.select("#quality", "480p");
    await sleep(200);
    const pageUrl = "https://videos.example/watch?v=1";
    const cases = [
      [{ linkUrl: "https://videos.example/v/2", pageUrl }, "https://videos.example/v/2"],
      [{ mediaType: "video", srcUrl: "https://cdn.example/a.mpd", pageUrl }, "https://cdn.example/a.mpd"],
      [{ mediaType: "video", srcUrl: "blob:https://videos.example/1", pageUrl }, pageUrl],
    ];
    for (const [info, address] of cases) {
      assert.deepEqual(await menuClick(info), { ok: true, message: `Downloading ${address} in 480p` });
      assert.deepEqual(JSON.parse(program.requests.at(-1).body), { url: address, quality: "480p" });
    }
  } finally {
    await program.close();
  }
  const nobody = await menuClick({ linkUrl: "https://videos.example/v/3", pageUrl: "" });
  assert.equal(nobody.ok, false);
  assert.match(nobody.message, /not running/);
});

test("the whole road from Firefox: a link to a page with a video becomes an MP4 in the download folder", async () => {
  makeVideoPage(path.join(tmp, "site"), "Harbour at dawn");
  const site = await serveFiles(path.join(tmp, "site"));
  const program = await startProgram(path.join(tmp, "program"), path.join(tmp, "home"));
  try {
    const address = `http://127.0.0.1:${site.port}/index.html`;
    assert.deepEqual(await menuClick({ linkUrl: address, pageUrl: "" }), {
      ok: true,
      message: `Downloading ${address} in 480p`,
    });
    const saved = path.join(program.downloads, "Harbour at dawn (1).mp4");
    const done = await waitFor(() => existsSync(saved) && readdirSync(program.downloads).length === 1, 90000);
    assert.ok(done, `in the folder: ${existsSync(program.downloads) ? readdirSync(program.downloads) : "nothing"}`);
    assert.deepEqual(codecs(saved), ["h264", "aac"]);
  } finally {
    await program.stop();
    await site.close();
  }
});

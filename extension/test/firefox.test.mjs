// The extension in Debian's Firefox. Its toolbar popup cannot be opened from a test, so the popup page is
// opened as a tab of its own and asks the real background through the popup's own port: against a stand-in
// of the program, then the whole road with the real program, yt-dlp and FFmpeg.
import { after, before, test } from "node:test";
import assert from "node:assert/strict";
import { existsSync, mkdtempSync, readdirSync, rmSync } from "node:fs";
import os from "node:os";
import path from "node:path";

import puppeteer from "puppeteer-core";

import { EXTENSION_DIR, codecs, makeVideoPage, onPath, popupDrawn, programStandIn, serveFiles, startProgram, waitFor } from "./helpers.mjs";
import { NO_ACCESS } from "../client.js";

const ADDON_ID = "plumtide-downloader@halvorne.com";
const UUID = "6c7c3e0e-6d1f-4a57-9f4e-2b2c1a6f0a11"; // fixed, so that the test knows the extension's address
const POPUP = `moz-extension://${UUID}/popup.html`;
let tmp, browser, page;

async function openExtensionPage() {
  const opened = await browser.newPage();
  // Firefox loads the page but never reports the navigation's end to the test driver.
  await opened.goto(POPUP, { waitUntil: "domcontentloaded", timeout: 2000 }).catch(() => {});
  await popupDrawn(opened);
  return opened;
}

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
  page = await openExtensionPage();
  await page.evaluate(() => {
    globalThis.shown = [];
    browser.notifications.onClosed.addListener((id) => globalThis.shown.push(id));
  });
});

after(async () => {
  await browser?.close();
  rmSync(tmp, { recursive: true, force: true });
});

// What the popup's button does once it has the tab's address: the background sends it and answers.
function send(from, url, quality = "480p") {
  return from.evaluate(
    (u, q) =>
      new Promise((resolve) => {
        const port = browser.runtime.connect({ name: "plumtide-popup" });
        port.onMessage.addListener((m) => m.type === "answer" && resolve(m.answer));
        port.postMessage({ type: "send", url: u, quality: q });
      }),
    url,
    quality,
  );
}

// The newest download the background follows, once it has ended.
async function ended() {
  let latest;
  await waitFor(async () => {
    latest = (await page.evaluate(async () => (await browser.storage.local.get("downloads")).downloads ?? []))[0];
    return latest?.ended;
  }, 90000);
  return latest;
}

// Whether the notification `id` was shown. Headless Firefox has no place to show one: newer ones close each
// at once, so the page hears of them as they close; Firefox 140 keeps them, listed.
async function notified(id) {
  return waitFor(() =>
    page.evaluate(async (i) => globalThis.shown.includes(i) || i in (await browser.notifications.getAll()), id),
  );
}

test("Firefox: the background sends web pages only, follows each to its end, and tells of it", async () => {
  const program = await programStandIn((url) =>
    url.endsWith("/novideo.html")
      ? { state: "failed", message: `Download failed: ERROR: Unsupported URL: ${url}` }
      : { state: "complete", message: "Download complete!", file: "Harbour at dawn.mp4" },
  );
  try {
    assert.equal(await page.$eval("#quality", (s) => s.value), "720p");
    assert.equal(await page.evaluate(() => document.activeElement?.id), "download");
    const answer = await send(page, "https://videos.example/watch?v=1#t=3");
    assert.deepEqual(answer, { ok: true, message: "Downloading https://videos.example/watch?v=1 in 480p", id: "0000000000000001" });
    assert.equal((await ended()).text, "Saved: Harbour at dawn.mp4");
    assert.ok(await notified("plumtide-0000000000000001"));
    assert.equal(await page.evaluate(() => browser.action.getBadgeText({})), "✓");

    // Sent from a page that closes at once: the outcome still arrives.
    const closing = await openExtensionPage();
    closing.evaluate(() => {
      const port = browser.runtime.connect({ name: "plumtide-popup" });
      port.postMessage({ type: "send", url: "https://videos.example/novideo.html", quality: "480p" });
    });
    // Closed once the request reached the program.
    assert.ok(await waitFor(() => program.requests.filter((r) => r.method === "POST").length === 2));
    await closing.close();
    const failed = "Failed: ERROR: Unsupported URL: https://videos.example/novideo.html";
    assert.equal((await ended()).text, failed);
    assert.ok(await notified("plumtide-0000000000000002"));
    assert.equal(await page.evaluate(() => browser.action.getBadgeText({})), "!");

    // Firefox gives the popup these addresses; none is sent.
    const before = program.requests.length;
    for (const address of ["about:blank", "about:addons", "file:///etc/passwd", "data:text/html,<video>", POPUP]) {
      const refused = await send(page, address);
      assert.equal(refused.ok, false, address);
      assert.match(refused.message, /^Only web pages \(http:\/\/ or https:\/\/\) can be sent/, address);
    }
    assert.equal(program.requests.length, before);
  } finally {
    await program.close();
  }
  const commands = await page.evaluate(() => browser.commands.getAll());
  assert.deepEqual(commands.map(({ name, shortcut }) => ({ name, shortcut })), [{ name: "_execute_action", shortcut: "Alt+Shift+D" }]);
});

test("the whole road from Firefox: a page with a video becomes an MP4 in the download folder, and the browser hears so", async () => {
  makeVideoPage(path.join(tmp, "site"), "Harbour at dawn");
  const site = await serveFiles(path.join(tmp, "site"));
  const program = await startProgram(path.join(tmp, "program"), path.join(tmp, "home"));
  try {
    const address = `http://127.0.0.1:${site.port}/index.html`;
    const answer = await send(page, address);
    assert.equal(answer.message, `Downloading ${address} in 480p`);
    assert.match(answer.id, /^[0-9a-f]{16}$/);
    const saved = path.join(program.downloads, "Harbour at dawn (1).mp4");
    assert.equal((await ended()).text, "Saved: Harbour at dawn (1).mp4");
    assert.ok(await notified(`plumtide-${answer.id}`));
    assert.deepEqual(readdirSync(program.downloads), ["Harbour at dawn (1).mp4"]);
    assert.ok(existsSync(saved));
    assert.deepEqual(codecs(saved), ["h264", "aac"]);
  } finally {
    await program.stop();
    await site.close();
  }
});

// Last: the access it takes back is not given again without a person to press.
test("Firefox: with its access to 127.0.0.1 taken back, the extension says so, not that the program is off", async () => {
  const program = await programStandIn();
  try {
    assert.equal(await page.evaluate(() => browser.permissions.remove({ origins: ["http://127.0.0.1/*"] })), true);
    const refused = await send(page, "https://videos.example/watch?v=9");
    assert.deepEqual(refused, { ok: false, message: NO_ACCESS });
    // Never the address: only the browser's own preflight, and the look whether anything listens there,
    // which carries nothing, reach the port.
    assert.deepEqual(program.requests.filter((r) => r.method === "POST"), []);
    // The popup says it as it opens, and offers to ask for the access again.
    const popup = await openExtensionPage();
    assert.deepEqual(await popup.$eval("#status", (s) => [s.textContent, s.className]), [NO_ACCESS, "error"]);
    assert.equal(await popup.$eval("#allow", (b) => b.hidden), false);
    await popup.close();
  } finally {
    await program.close();
  }
});

// The extension in Debian's Chromium: the real toolbar popup over a tab, the context-menu handler, the
// downloads it follows to their end, and a hostile page, against stand-ins of the program on port 7860.
import { after, before, beforeEach, test } from "node:test";
import assert from "node:assert/strict";
import {
  extensionWorker,
  launchChromium,
  openPopup as openPopupOver,
  pressDownload,
  programStandIn,
  serve,
  sleep,
  waitFor,
} from "./helpers.mjs";
import { NO_ANSWER, NOT_RUNNING, notTheProgram } from "../client.js";

let chromium, browser, extension, pages, program;

before(async () => {
  chromium = await launchChromium();
  ({ browser, extension } = chromium);
  const id = extension.id;
  pages = await serve(0, (req) => ({
    status: 200,
    type: "text/html",
    body: req.url.startsWith("/hostile")
      ? `<title>Hostile</title><script>
           for (const target of [window, document])
             target.dispatchEvent(new CustomEvent("plumtide-download", { detail: { url: "https://evil.example/" } }));
           window.postMessage({ url: "https://evil.example/", quality: "720p" }, "*");
           try { chrome.runtime.sendMessage("${id}", { url: "https://evil.example/" }); } catch (e) {}
         </script>`
      : `<title>Harbour at dawn</title><video src="blob:nothing"></video>`,
  }));
});

after(async () => {
  await chromium?.close();
  await pages?.close();
  await program?.close();
});

beforeEach(async () => {
  await program?.close();
  program = undefined;
});

const openPopup = (page) => openPopupOver(browser, extension, page);

async function worker() {
  const w = await extensionWorker(browser, extension);
  // What the notifications said, recorded beside the real ones.
  await w.evaluate(() => {
    if (globalThis.notified) return;
    globalThis.notified = [];
    const create = chrome.notifications.create.bind(chrome.notifications);
    chrome.notifications.create = (id, options) => {
      globalThis.notified.push(options.message);
      return create(id, options);
    };
  });
  return w;
}

// The texts of the notifications shown since the last call, once `count` have been.
async function notifications(w, count = 1) {
  await waitFor(() => w.evaluate((n) => globalThis.notified.length >= n, count), 15000);
  return w.evaluate(async () => {
    const texts = globalThis.notified.splice(0);
    const shown = Object.keys(await chrome.notifications.getAll());
    return { texts, shown };
  });
}

const badge = (w) => w.evaluate(async () => [await chrome.action.getBadgeText({}), await chrome.action.getTitle({})]);

// What the popup lists: each download's text.
const listed = (popup) => popup.$$eval("#downloads li", (items) => items.map((i) => i.textContent));

test("popup: the button has the focus, 720p first, a chosen quality remembered, and the download followed to its end", async () => {
  program = await programStandIn();
  const w = await worker();
  const page = await browser.newPage();
  const address = `http://127.0.0.1:${pages.port}/watch?v=7`;
  await page.goto(`${address}#t=30`);

  let popup = await openPopup(page);
  assert.equal(await popup.evaluate(() => document.activeElement?.id), "download");
  assert.equal(await popup.$eval("#quality", (s) => s.value), "720p");
  assert.deepEqual(await pressDownload(popup), { text: `Downloading ${address} in 720p`, error: false });
  const sent = program.requests.find((r) => r.method === "POST");
  assert.equal(sent.headers["content-type"], "application/json");
  // The fragment stays in the browser.
  assert.deepEqual(JSON.parse(sent.body), { url: address, quality: "720p", error_box: false });
  // The popup shows the live state until the end; the notification and the badge say it too.
  assert.ok(await waitFor(async () => (await listed(popup))[0] === "Saved: Harbour at dawn.mp4"), `${await listed(popup)}`);
  // ...and the line that said it started is gone.
  assert.equal(await popup.$eval("#status", (s) => s.textContent), "");
  const { texts, shown } = await notifications(w);
  assert.deepEqual(texts, ["Saved: Harbour at dawn.mp4"]);
  assert.ok(shown.includes("plumtide-0000000000000001"), `${shown}`);
  assert.deepEqual(await badge(w), ["✓", "Plumtide+: Saved: Harbour at dawn.mp4"]);

  await popup.select("#quality", "1080p");
  // Kept once it is in storage, where the next popup reads it.
  assert.ok(await waitFor(async () => (await w.evaluate(() => chrome.storage.local.get("quality"))).quality === "1080p"));
  await popup.close();
  popup = await openPopup(page);
  assert.equal(await popup.$eval("#quality", (s) => s.value), "1080p");
  // What ended before is listed when the popup opens again.
  assert.deepEqual(await listed(popup), ["Saved: Harbour at dawn.mp4"]);
  await popup.close();
  await page.close();
});

test("popup: a failed download, a refusal, nothing listening, something else on the port, and no answer", async () => {
  const w = await worker();
  const page = await browser.newPage();
  const address = `http://127.0.0.1:${pages.port}/novideo.html`;
  await page.goto(address);
  const popup = await openPopup(page);

  program = await programStandIn(() => ({ state: "failed", message: "Download failed: ERROR: Unsupported URL: " + address }));
  assert.deepEqual(await pressDownload(popup), { text: `Downloading ${address} in 1080p`, error: false });
  const failed = `Failed: ERROR: Unsupported URL: ${address}`;
  assert.ok(await waitFor(async () => (await listed(popup))[0] === failed), `${await listed(popup)}`);
  assert.equal(await popup.$eval("#downloads li", (li) => li.className), "failed");
  assert.deepEqual((await notifications(w)).texts, [failed]);
  assert.deepEqual(await badge(w), ["!", `Plumtide+: ${failed}`]);
  await program.close();

  // Answers without a download: the popup shows them, with no notification beside it.
  const answers = [
    [() => ({ status: 403, body: JSON.stringify({ status: "error", message: "Refused here" }) }), "Refused here"],
    [() => ({ status: 200, type: "text/html", body: "<!doctype html><title>Dashboard</title>" }), notTheProgram(200)],
    [() => ({ status: 204, body: "" }), notTheProgram(204)],
    [() => undefined, NO_ANSWER],
    [undefined, NOT_RUNNING],
  ];
  for (const [handler, message] of answers) {
    program = handler && (await serve(7860, handler));
    assert.deepEqual(await pressDownload(popup), { text: message, error: true });
    await program?.close();
    program = undefined;
  }
  assert.deepEqual((await notifications(w, 0)).texts, []);
  await popup.close();
  await page.close();
});

test("popup: closed right after sending, the outcome still arrives", async () => {
  program = await programStandIn(() => ({ state: "complete", message: "Download complete!", file: "Closed early.mp4" }));
  const w = await worker();
  const page = await browser.newPage();
  await page.goto(`http://127.0.0.1:${pages.port}/watch?v=closed`);
  const popup = await openPopup(page);
  await popup.click("#download");
  await popup.close();
  assert.deepEqual((await notifications(w)).texts, ["Saved: Closed early.mp4"]);
  const [latest] = await w.evaluate(() => globalThis.plumtideDownloads());
  assert.equal(latest.text, "Saved: Closed early.mp4");
  await page.close();
});

test("popup: pages that are not on the web are never sent, nor a page that changed since it opened", async () => {
  program = await programStandIn();
  const page = await browser.newPage();
  for (const address of ["about:blank", "data:text/html,<title>local</title><video>", "chrome://version/"]) {
    await page.goto(address).catch(() => {});
    const popup = await openPopup(page);
    const shown = await pressDownload(popup);
    assert.equal(shown.error, true, address);
    assert.match(shown.text, /^(Only web pages \(http:\/\/ or https:\/\/\) can be sent|This tab has no address to send)/, address);
    await popup.close();
  }
  await page.goto(`http://127.0.0.1:${pages.port}/watch?v=first`);
  const popup = await openPopup(page);
  await page.goto(`http://localhost:${pages.port}/watch?v=second`);
  assert.deepEqual(await pressDownload(popup), {
    text: "The page in this tab changed since this window opened. Open it again to send the new page.",
    error: true,
  });
  await popup.close();
  await page.close();
  assert.deepEqual(program.requests, []);
});

test("context menu: the link, else the page of the frame or the tab, with the remembered quality", async () => {
  program = await programStandIn();
  const w = await worker();
  const page = "https://videos.example/watch?v=1";
  const frame = "https://player.example/embed/1";
  const cases = [
    [{ linkUrl: "https://videos.example/v/2#t=1", pageUrl: page }, "https://videos.example/v/2"],
    [{ mediaType: "video", srcUrl: "https://cdn.example/a.mp4", pageUrl: page }, page],
    [{ pageUrl: page }, page],
    [{ frameUrl: frame, pageUrl: page }, frame],
    [{ mediaType: "video", srcUrl: "blob:https://videos.example/1", pageUrl: page }, page],
    [{ mediaType: "video", srcUrl: "blob:https://player.example/1", frameUrl: frame, pageUrl: page }, frame],
  ];
  for (const [info, address] of cases) {
    const answer = await w.evaluate((i) => globalThis.plumtideMenuClicked({ menuItemId: "plumtide-download", ...i }), info);
    assert.equal(answer.ok, true);
    // The quality the popup remembered in the first test.
    assert.deepEqual(JSON.parse(program.requests.filter((r) => r.method === "POST").at(-1).body), { url: address, quality: "1080p", error_box: false });
  }
  assert.equal((await notifications(w, cases.length)).texts.length, cases.length);

  // With no popup to show it, a refusal is a notification.
  await program.close();
  program = undefined;
  const refused = await w.evaluate(() =>
    globalThis.plumtideMenuClicked({ menuItemId: "plumtide-download", linkUrl: "https://videos.example/v/3" }),
  );
  assert.equal(refused.ok, false);
  assert.deepEqual((await notifications(w)).texts, [`Failed: ${NOT_RUNNING}`]);
  assert.equal((await badge(w))[0], "!");
  const local = await w.evaluate(() =>
    globalThis.plumtideMenuClicked({ menuItemId: "plumtide-download", linkUrl: "file:///etc/passwd" }),
  );
  assert.equal(local.ok, false);
});

test("the keyboard command opens the popup", async () => {
  const w = await worker();
  const commands = await w.evaluate(() => chrome.commands.getAll());
  assert.deepEqual(
    commands.map(({ name, shortcut }) => ({ name, shortcut })),
    [{ name: "_execute_action", shortcut: "Alt+Shift+D" }],
  );
});

test("a hostile page cannot make the extension ask for a download", async () => {
  program = await programStandIn();
  const page = await browser.newPage();
  await page.goto(`http://127.0.0.1:${pages.port}/hostile`);
  await page.evaluate(() => window.postMessage({ url: "https://evil.example/again" }, "*"));
  // Nothing is to happen, so nothing can be waited for: a second is given for it not to.
  await sleep(1000);
  assert.deepEqual(program.requests, []);
  await page.close();
});

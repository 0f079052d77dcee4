// The extension in Debian's Chromium: the real toolbar popup over a tab, the context-menu handler, and a
// hostile page, against a stand-in of the program on port 7860.
import { after, before, test } from "node:test";
import assert from "node:assert/strict";
import {
  launchChromium,
  openPopup as openPopupOver,
  pressDownload,
  programReply,
  serve,
  sleep,
} from "./helpers.mjs";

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

const openPopup = (page) => openPopupOver(browser, extension, page);

async function worker() {
  const target = await browser.waitForTarget((t) => t.type() === "service_worker" && t.url().includes(extension.id));
  return target.worker();
}

test("popup: 720p first, the program's answers shown, a chosen quality remembered", async () => {
  program = await serve(7860, programReply);
  const page = await browser.newPage();
  const address = `http://127.0.0.1:${pages.port}/watch?v=7`;
  await page.goto(address);

  let popup = await openPopup(page);
  assert.equal(await popup.$eval("#quality", (s) => s.value), "720p");
  assert.deepEqual(await pressDownload(popup), { text: `Downloading ${address} in 720p`, error: false });
  const sent = program.requests.at(-1);
  assert.equal(sent.method, "POST");
  assert.equal(sent.headers["content-type"], "application/json");
  assert.deepEqual(JSON.parse(sent.body), { url: address, quality: "720p" });

  await popup.select("#quality", "1080p");
  await sleep(200);
  await popup.close();
  popup = await openPopup(page);
  assert.equal(await popup.$eval("#quality", (s) => s.value), "1080p");
  assert.deepEqual(await pressDownload(popup), { text: `Downloading ${address} in 1080p`, error: false });
  await popup.close();

  // A refusal's own message, and nothing listening.
  await program.close();
  program = await serve(7860, () => ({ status: 403, body: JSON.stringify({ status: "error", message: "Refused here" }) }));
  popup = await openPopup(page);
  assert.deepEqual(await pressDownload(popup), { text: "Refused here", error: true });
  await program.close();
  program = undefined;
  const nobody = await pressDownload(popup);
  assert.equal(nobody.error, true);
  assert.match(nobody.text, /not running/);
  await popup.close();
  await page.close();
});

test("context menu: the link, the video's source, or the page for a blob: video, with the remembered quality", async () => {
  program = await serve(7860, programReply);
  const w = await worker();
  const page = "https://videos.example/watch?v=1";
  const cases = [
    [{ menuItemId: "plumtide-download", linkUrl: "https://videos.example/v/2", pageUrl: page }, "https://videos.example/v/2"],
    [{ menuItemId: "plumtide-download", mediaType: "video", srcUrl: "https://cdn.example/a.mpd", pageUrl: page }, "https://cdn.example/a.mpd"],
    [{ menuItemId: "plumtide-download", mediaType: "video", srcUrl: "blob:https://videos.example/1", pageUrl: page }, page],
  ];
  for (const [info, address] of cases) {
    const answer = await w.evaluate((i) => globalThis.plumtideMenuClicked(i, undefined), info);
    assert.equal(answer.ok, true);
    // The quality the popup remembered in the test before.
    assert.deepEqual(JSON.parse(program.requests.at(-1).body), { url: address, quality: "1080p" });
  }
  const badge = await w.evaluate(async () => [await chrome.action.getBadgeText({}), await chrome.action.getTitle({})]);
  assert.deepEqual(badge, ["✓", `Plumtide+: Downloading ${page} in 1080p`]);
  await program.close();
  program = undefined;
  await w.evaluate((i) => globalThis.plumtideMenuClicked(i, undefined), cases[0][0]);
  const refused = await w.evaluate(async () => [await chrome.action.getBadgeText({}), await chrome.action.getTitle({})]);
  assert.equal(refused[0], "!");
  assert.match(refused[1], /not running/);
});

test("a hostile page cannot make the extension ask for a download", async () => {
  program = await serve(7860, programReply);
  const page = await browser.newPage();
  await page.goto(`http://127.0.0.1:${pages.port}/hostile`);
  await page.evaluate(() => window.postMessage({ url: "https://evil.example/again" }, "*"));
  await sleep(1000);
  assert.deepEqual(program.requests, []);
  await page.close();
  await program.close();
  program = undefined;
});

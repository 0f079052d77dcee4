// The user's sign-in, in both browsers, against the real program started through its browser helper and the
// newest yt-dlp: a members-only site gives its video only with its session cookie. A press without the
// sign-in fails in the sign-in's words and offers the press again with it; the press with it saves the video,
// with the cookies of the tab's own store (a Firefox container) and of no other site; no cookie is kept.
import { after, before, test } from "node:test";
import assert from "node:assert/strict";
import { cpSync, existsSync, mkdirSync, mkdtempSync, readFileSync, readdirSync, rmSync, writeFileSync } from "node:fs";
import os from "node:os";
import path from "node:path";

import {
  EXTENSION_DIR,
  PACKAGED,
  codecs,
  extensionTab,
  extensionWorker,
  heldDownloads,
  installProgram,
  registerHost,
  stopListeningProgram,
  launchChromium,
  launchInstalledChromium,
  launchInstalledFirefox,
  makeVideoPage,
  openPopup,
  portOpen,
  programStandIn,
  sendFrom,
  serve,
  waitFor,
} from "./helpers.mjs";

const SECRET = "m3mb3r-s3ss10n";
const NEWEST = path.join(EXTENSION_DIR, "..", "build", "newest-engine", "bin");
let tmp, site, programDir;
const seen = []; // the cookies that each of the program's requests to the site carried

// The site: /login?as=VALUE signs in (a cookie for its host), /members/ gives its files only to the signed in.
async function membersSite(dir) {
  const types = { ".html": "text/html", ".mpd": "application/dash+xml", ".mp4": "video/mp4", ".m4a": "audio/mp4" };
  return serve(0, (req) => {
    const url = new URL(req.url, "http://x");
    const cookie = req.headers.cookie ?? "";
    if (url.pathname === "/login")
      return {
        status: 200,
        type: "text/html",
        body: `<title>Signed in</title><script>document.cookie = "member=${url.searchParams.get("as")}; path=/";</script>`,
      };
    if (!url.pathname.startsWith("/members/")) return { status: 404, type: "text/plain", body: "not found" };
    // The program's yt-dlp, not the browser's own page loads (which name what they fetch for).
    if (!req.headers["sec-fetch-dest"]) seen.push(cookie);
    if (!cookie.includes(`member=${SECRET}`)) return { status: 403, type: "text/html", body: "<title>Members only</title>" };
    const file = path.join(dir, path.basename(url.pathname) || "index.html");
    if (!existsSync(file)) return { status: 404, type: "text/plain", body: "not found" };
    return { status: 200, type: types[path.extname(file)] ?? "application/octet-stream", body: readFileSync(file) };
  });
}

const saved = (home) => {
  const folder = path.join(home, "Documents", "Halvorne Downloads");
  return existsSync(folder) ? readdirSync(folder).filter((f) => f.endsWith(".mp4")) : [];
};

before(async () => {
  tmp = mkdtempSync(path.join(os.tmpdir(), "plumtide-signin-"));
  makeVideoPage(path.join(tmp, "site"), "Members at dawn");
  site = await membersSite(path.join(tmp, "site"));
  programDir = path.join(tmp, "program");
  installProgram(programDir, { withHost: true });
});

after(async () => {
  await stopListeningProgram();
  await site?.close();
  rmSync(tmp, { recursive: true, force: true });
});

// What the browser is given: the newest yt-dlp first on PATH (the program gives a sign-in to no yt-dlp that
// could send it on to other sites), and a home of its own.
function browserEnv(home) {
  return { HOME: home, QT_QPA_PLATFORM: "offscreen", PATH: `${NEWEST}:${process.env.PATH}` };
}

test("Chromium: the popup's press with the sign-in, offered by a failure that needs it, saves the members-only video", async (t) => {
  if (!existsSync(path.join(NEWEST, "yt-dlp"))) return t.skip("no newest yt-dlp in build/newest-engine");
  const profile = path.join(tmp, "chromium-profile");
  const home = path.join(tmp, "chromium-home");
  mkdirSync(home, { recursive: true });
  registerHost(path.join(profile, "NativeMessagingHosts"), "chromium.json.in", path.join(programDir, "plumtide-downloader-host"));
  // The permission granted as Chromium's automation allows: in the copy's manifest (its key keeps the id),
  // so that the popup's ask is answered at once; Chromium shows users a dialog.
  const copy = path.join(tmp, "chromium-extension");
  for (const entry of PACKAGED) cpSync(path.join(EXTENSION_DIR, entry), path.join(copy, entry), { recursive: true });
  const manifest = JSON.parse(readFileSync(path.join(copy, "manifest.json"), "utf8"));
  manifest.permissions.push("cookies");
  manifest.host_permissions.push("https://127.0.0.1/*");
  writeFileSync(path.join(copy, "manifest.json"), JSON.stringify(manifest));
  const chromium = await launchChromium({ extensionDir: copy, profile, env: browserEnv(home) });
  const { browser, extension } = chromium;
  try {
    const elsewhere = await browser.newPage();
    await elsewhere.goto(`http://localhost:${site.port}/login?as=another-site`);
    const page = await browser.newPage();
    await page.goto(`http://127.0.0.1:${site.port}/login?as=${SECRET}`);
    const address = `http://127.0.0.1:${site.port}/members/index.html`;
    await page.goto(address);

    let popup = await openPopup(browser, extension, page);
    assert.equal(await popup.$eval("#sign-in-row", (r) => !r.hidden && r.textContent.trim()), "Use my sign-in on 127.0.0.1");
    assert.equal(await popup.$eval("#sign-in", (c) => c.checked), false);
    await popup.click("#download");
    // Without it the site refuses, and the failure offers the press again with it.
    await popup.waitForSelector("#retry:not([hidden])", { timeout: 120000 });
    const failed = await popup.$eval("#downloads li", (li) => li.textContent);
    assert.match(failed, /^Failed: the site answered "403 Forbidden"/);
    assert.equal(await popup.$eval("#retry", (b) => b.textContent), "Try again with my sign-in on 127.0.0.1");
    assert.deepEqual(seen.filter((c) => c.includes(SECRET)), []);

    await popup.click("#retry");
    assert.ok(await waitFor(async () => saved(home).length === 1, 120000), `nothing saved: ${await popup.$eval("#downloads", (l) => l.textContent)}`);
    assert.deepEqual(codecs(path.join(home, "Documents", "Halvorne Downloads", saved(home)[0])), ["h264", "aac"]);
    assert.ok(seen.some((c) => c === `member=${SECRET}`), `${seen}`);
    assert.equal(seen.some((c) => c.includes("another-site")), false); // another site's session never went
    // The choice is remembered by the site's name; no cookie is kept anywhere the extension stores.
    const worker = await extensionWorker(browser, extension);
    const stored = await worker.evaluate(() => chrome.storage.local.get(null));
    assert.deepEqual(stored.signInSites, ["127.0.0.1"]);
    assert.equal(JSON.stringify(stored).includes(SECRET), false);
    await popup.close();
    popup = await openPopup(browser, extension, page);
    assert.equal(await popup.$eval("#sign-in", (c) => c.checked), true);
  } finally {
    await chromium.close();
    await stopListeningProgram();
  }
});

test("Firefox: the press with the sign-in takes the cookies of the tab's own container, not another account's", async (t) => {
  if (!existsSync(path.join(NEWEST, "yt-dlp"))) return t.skip("no newest yt-dlp in build/newest-engine");
  const profile = path.join(tmp, "firefox-profile");
  const home = path.join(tmp, "firefox-home");
  mkdirSync(home, { recursive: true });
  registerHost(path.join(home, ".mozilla", "native-messaging-hosts"), "firefox.json.in", path.join(programDir, "plumtide-downloader-host"));
  // Firefox's automation answers an extension's optional permission itself; containers are on.
  const browser = await launchInstalledFirefox(profile, browserEnv(home), {
    "extensions.webextOptionalPermissionPrompts": false,
    "privacy.userContext.enabled": true,
  });
  try {
    const tab = await extensionTab(browser);
    // The ask, from a click as Firefox requires.
    await tab.evaluate(() => {
      const ask = document.createElement("button");
      ask.id = "ask";
      ask.textContent = "ask";
      ask.addEventListener("click", () => {
        globalThis.granted = browser.permissions.request({
          permissions: ["cookies"],
          origins: ["https://127.0.0.1/*", "http://127.0.0.1/*"],
        });
      });
      document.body.append(ask);
    });
    await tab.click("#ask");
    assert.equal(await tab.evaluate(() => globalThis.granted), true);
    const base = `http://127.0.0.1:${site.port}`;
    const address = `${base}/members/index.html`;
    // Another account in the default store; the member's in the container whose tab shows the video.
    const tabId = await tab.evaluate(
      async (b, a, secret) => {
        await browser.cookies.set({ url: `${b}/`, name: "member", value: "another-account" });
        await browser.cookies.set({ url: `${b}/`, name: "member", value: secret, storeId: "firefox-container-1" });
        return (await browser.tabs.create({ url: a, cookieStoreId: "firefox-container-1", active: false })).id;
      },
      base,
      address,
      SECRET,
    );
    const answer = await tab.evaluate(
      (u, id) =>
        new Promise((resolve) => {
          const port = browser.runtime.connect({ name: "plumtide-popup" });
          port.onMessage.addListener((m) => m.type === "answer" && resolve(m.answer));
          port.postMessage({ type: "send", url: u, quality: "720p", tabId: id, signIn: true });
        }),
      address,
      tabId,
    );
    assert.equal(answer.ok, true, answer.message);
    assert.ok(await waitFor(async () => saved(home).length === 1, 120000), JSON.stringify(await heldDownloads(tab)));
    assert.ok(seen.includes(`member=${SECRET}`), `${seen}`);
    assert.equal(seen.some((c) => c.includes("another-account")), false);
    const stored = await tab.evaluate(() => browser.storage.local.get(null));
    assert.equal(JSON.stringify(stored).includes(SECRET), false);
  } finally {
    await browser.close();
    await stopListeningProgram();
  }
});

// Another user's program on the port would take this user's press and save into that user's home: the
// browser helper says so, and the extension sends nothing there, with the sign-in or without.
test("Chromium: with another user's program on the port, nothing is sent, and the helper's words are said", async () => {
  const another =
    "Another user's Plumtide+ Downloader has this computer's port 7860, so yours cannot take downloads. " +
    "Nothing was sent to it. Ask that user to close theirs, then press again.";
  // A helper that answers as the real one does when the port is another user's.
  const helper = path.join(tmp, "another-users-helper.mjs");
  writeFileSync(
    helper,
    `#!${process.execPath}
process.stdin.once("readable", () => {
  const reply = Buffer.from(JSON.stringify({ status: "error", message: ${JSON.stringify(another)} }));
  const length = Buffer.alloc(4);
  length.writeUInt32LE(reply.length);
  process.stdout.write(Buffer.concat([length, reply]), () => process.exit(1));
});
`,
    { mode: 0o755 },
  );
  const profile = path.join(tmp, "another-profile");
  registerHost(path.join(profile, "NativeMessagingHosts"), "chromium.json.in", helper);
  const program = await programStandIn(); // what would answer, were it asked
  const browser = await launchInstalledChromium(profile);
  try {
    const tab = await extensionTab(browser);
    const answer = await sendFrom(tab, `http://127.0.0.1:${site.port}/members/index.html`);
    assert.deepEqual([answer.ok, answer.message], [false, another]);
    // Nothing asked of it: the look whether anything listens carries nothing.
    assert.deepEqual(program.requests.filter((r) => r.method === "POST"), []);
  } finally {
    await browser.close();
    await program.close();
  }
});

// A private window's download: followed to its end in memory, never written to the extension's storage, and
// not listed in normal windows. Firefox lets the extension into private windows as the user would allow it
// (its add-on settings, written before the start).
test("Firefox: a download asked for from a private window is never written to storage", async () => {
  const profile = path.join(tmp, "private-profile");
  mkdirSync(profile, { recursive: true });
  writeFileSync(
    path.join(profile, "extension-preferences.json"),
    JSON.stringify({ "plumtide-downloader@halvorne.com": { permissions: ["internal:privateBrowsingAllowed"], origins: [] } }),
  );
  const program = await programStandIn();
  const browser = await launchInstalledFirefox(profile);
  try {
    const tab = await extensionTab(browser);
    const address = `http://127.0.0.1:${site.port}/login?as=private-marker`;
    const result = await tab.evaluate(async (a) => {
      const made = await browser.windows.create({ incognito: true, url: a });
      const background = await browser.runtime.getBackgroundPage();
      const answer = await background.plumtideMenuClicked({ menuItemId: "plumtide-download", pageUrl: a }, made.tabs[0]);
      return { answer, incognito: made.incognito };
    }, address);
    assert.equal(result.incognito, true);
    assert.equal(result.answer.ok, true, result.answer.message);
    // Followed to its end, in memory.
    assert.ok(
      await waitFor(() =>
        tab.evaluate(async () => {
          const background = await browser.runtime.getBackgroundPage();
          return (await background.plumtideDownloads(true))[0]?.ended === true;
        }),
      ),
    );
    const stored = await tab.evaluate(() => browser.storage.local.get(null));
    assert.equal(JSON.stringify(stored).includes("private-marker"), false, JSON.stringify(stored));
    assert.equal(program.requests.some((r) => r.body.includes("private-marker")), true); // it was sent
  } finally {
    await browser.close();
    await program.close();
  }
});

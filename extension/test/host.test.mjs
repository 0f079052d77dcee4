// Starting the program on demand: with Plumtide+ Downloader installed but not running, the popup's press
// reaches the browser host (registered for this user, as the installers do for everyone), which starts the
// real program; the download then runs to its end. In both browsers, one after the other.
import { after, before, test } from "node:test";
import assert from "node:assert/strict";
import { mkdirSync, mkdtempSync, readdirSync, rmSync } from "node:fs";
import os from "node:os";
import path from "node:path";

import {
  codecs,
  extensionTab,
  heldDownloads,
  installProgram,
  registerHost,
  stopListeningProgram,
  launchInstalledChromium,
  launchInstalledFirefox,
  makeVideoPage,
  notificationSeen,
  portOpen,
  sendFrom,
  serveFiles,
  waitFor,
} from "./helpers.mjs";

let tmp, site, programDir;

before(async () => {
  tmp = mkdtempSync(path.join(os.tmpdir(), "plumtide-host-"));
  makeVideoPage(path.join(tmp, "site"), "Harbour at dawn");
  site = await serveFiles(path.join(tmp, "site"));
  programDir = path.join(tmp, "program");
  installProgram(programDir, { withHost: true });
});

after(async () => {
  await stopListeningProgram();
  await site?.close();
  rmSync(tmp, { recursive: true, force: true });
});

const browsers = [
  // Chromium reads a user's hosts from its profile's folder, Firefox from HOME.
  ["Chromium", launchInstalledChromium, (profile) => registerHost(path.join(profile, "NativeMessagingHosts"), "chromium.json.in", path.join(programDir, "plumtide-downloader-host"))],
  ["Firefox", launchInstalledFirefox, (_profile, home) => registerHost(path.join(home, ".mozilla", "native-messaging-hosts"), "firefox.json.in", path.join(programDir, "plumtide-downloader-host"))],
];

for (const [name, launch, register] of browsers) {
  test(`${name}: with the program not running, a press starts it through the host and the video is saved`, async () => {
    assert.equal(await portOpen(7860), false);
    const profile = path.join(tmp, `${name}-profile`);
    const home = path.join(tmp, `${name}-home`);
    mkdirSync(home, { recursive: true });
    register(profile, home);
    // The program the host starts has the browser's environment, as it would on a desktop.
    const browser = await launch(profile, { HOME: home, QT_QPA_PLATFORM: "offscreen" });
    try {
      const tab = await extensionTab(browser);
      const address = `http://127.0.0.1:${site.port}/index.html?from=${name}`;
      // What the popup's press sends (the real toolbar popup starts the program in tools/screenshot.mjs).
      const answer = await sendFrom(tab, address);
      assert.equal(answer.message, `Downloading ${address} in 720p`);
      const { id } = answer;
      assert.ok(await notificationSeen(tab, `plumtide-${id}`, 90000), `${name}: no notification`);
      const [latest] = await heldDownloads(tab);
      assert.equal(latest.text, "Saved: Harbour at dawn (1).mp4");
      const downloads = path.join(home, "Documents", "Halvorne Downloads");
      assert.deepEqual(readdirSync(downloads), ["Harbour at dawn (1).mp4"]);
      assert.deepEqual(codecs(path.join(downloads, "Harbour at dawn (1).mp4")), ["h264", "aac"]);
      await browser.close();
      // The program outlives the browser that had it started.
      assert.equal(await portOpen(7860), true, `${name}: the program ended with the browser`);
    } finally {
      await browser.close();
      await stopListeningProgram();
    }
  });
}

test("with no host registered, the press says the program is not running", async () => {
  assert.equal(await portOpen(7860), false);
  const browser = await launchInstalledChromium(path.join(tmp, "bare-profile"));
  try {
    const tab = await extensionTab(browser);
    const answer = await sendFrom(tab, `http://127.0.0.1:${site.port}/index.html`);
    assert.equal(answer.ok, false);
    assert.match(answer.message, /^Plumtide\+ Downloader is not running\./);
  } finally {
    await browser.close();
  }
});

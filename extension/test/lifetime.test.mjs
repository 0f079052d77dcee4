// The background's life, in both browsers at once and with no debugger attached to it: a download that holds one
// state for longer than the browser keeps an idle background, and a browser closed and started again while a
// download runs. The outcome must still come.
import { after, before, test } from "node:test";
import assert from "node:assert/strict";
import { mkdtempSync, rmSync } from "node:fs";
import os from "node:os";
import path from "node:path";

import {
  extensionTab,
  heldDownloads,
  launchInstalledChromium,
  launchInstalledFirefox,
  notificationSeen,
  sendFrom,
  serve,
  waitFor,
} from "./helpers.mjs";

// Both browsers stop a background that looks idle after about 30 s.
const HELD_MS = 62000;

let tmp, program;
// Per download id: when it was first looked at, every look since, and when it was first said to have ended.
const downloads = new Map();
let lastId = 0;

before(async () => {
  tmp = mkdtempSync(path.join(os.tmpdir(), "plumtide-lifetime-"));
  // The program converting: the same words at every look until `held` has passed since the first one.
  program = await serve(7860, (req, body) => {
    const target = new URL(req.url, "http://127.0.0.1");
    if (req.method === "POST" && target.pathname === "/receive") {
      const id = String(++lastId).padStart(16, "0");
      const { url } = JSON.parse(body);
      // A "restart" download is held from its first look until the test releases it.
      const release = url.includes("restart") ? () => false : undefined;
      downloads.set(id, { url, held: url.includes("long") ? HELD_MS : 0, release, looks: [], ended: undefined });
      return { status: 200, body: JSON.stringify({ status: "ok", message: `Downloading ${url} in 720p`, id }) };
    }
    const id = target.searchParams.get("id");
    const d = downloads.get(id);
    if (!d) return { status: 404, body: JSON.stringify({ status: "error", message: "No download has this id" }) };
    const now = Date.now();
    d.looks.push(now);
    const done = d.release ? d.release() : now - d.looks[0] >= d.held;
    if (done) d.ended ??= now;
    const state = done
      ? { state: "complete", percent: 100, message: "Download complete!", file: `${path.basename(d.url)}.mp4` }
      : { state: "downloading", percent: 100, message: "Converting to MP4..." };
    return { status: 200, body: JSON.stringify({ status: "ok", id, ...state }) };
  });
});

after(async () => {
  await program?.close();
  rmSync(tmp, { recursive: true, force: true });
});

const browsers = [
  ["Chromium", launchInstalledChromium],
  ["Firefox", launchInstalledFirefox],
];

// The longest time between two looks at a download.
const longestGap = (looks) => Math.max(0, ...looks.slice(1).map((t, i) => t - looks[i]));

test("a download that says the same for over a minute is followed to its end, and the notification comes", async () => {
  await Promise.all(
    browsers.map(async ([name, launch]) => {
      const browser = await launch(path.join(tmp, `${name}-held`));
      try {
        const tab = await extensionTab(browser);
        const answer = await sendFrom(tab, `https://videos.example/long-${name}`);
        assert.equal(answer.ok, true, name);
        const d = downloads.get(answer.id);
        // The page stays open to hear of the notification (Firefox closes each at once when headless); an open
        // page does not keep the background alive.
        assert.ok(await waitFor(() => d.ended, HELD_MS + 90000), `${name}: the download was last looked at ${new Date(d.looks.at(-1)).toISOString()}`);
        assert.ok(await notificationSeen(tab, `plumtide-${answer.id}`), `${name}: no notification`);
        assert.equal((await heldDownloads(tab))[0].text, `Saved: long-${name}.mp4`, name);
        // Looked at all along: the background was never stopped and woken later.
        assert.ok(longestGap(d.looks) < 20000, `${name}: ${longestGap(d.looks)} ms without a look`);
      } finally {
        await browser.close();
      }
    }),
  );
});

test("a browser closed during a download and started again still tells how it ended", async () => {
  await Promise.all(
    browsers.map(async ([name, launch]) => {
      const profile = path.join(tmp, `${name}-restart`);
      let browser = await launch(profile);
      let answer;
      try {
        const tab = await extensionTab(browser);
        answer = await sendFrom(tab, `https://videos.example/restart-${name}`);
        assert.equal(answer.ok, true, name);
        // Held until the browser is gone and back.
        const d = downloads.get(answer.id);
        await waitFor(() => d.looks.length > 0);
      } finally {
        await browser.close();
      }
      const d = downloads.get(answer.id);
      const looked = d.looks.length;
      browser = await launch(profile);
      try {
        // Nothing in the browser asks for it: the background takes the download up by itself.
        if (!(await waitFor(() => d.looks.length > looked, 60000))) {
          const held = await heldDownloads(await extensionTab(browser)).catch((e) => e.message);
          assert.fail(`${name}: not looked at after the restart; it holds ${JSON.stringify(held)}`);
        }
        const watcher = await extensionTab(browser);
        d.release = () => true;
        assert.ok(await waitFor(() => d.ended, 30000), `${name}: never looked at again`);
        assert.ok(await notificationSeen(watcher, `plumtide-${answer.id}`), `${name}: no notification`);
        assert.equal((await heldDownloads(watcher))[0].text, `Saved: restart-${name}.mp4`, name);
      } finally {
        await browser.close();
      }
    }),
  );
});

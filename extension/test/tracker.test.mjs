// The tracker alone, against a browser's storage that fails once, as a full disk or a browser shutting down
// makes it: the write that failed says so, and every later one is made.
import { test } from "node:test";
import assert from "node:assert/strict";

let failures = 0;
const stored = {};
globalThis.chrome = {
  storage: {
    local: {
      get: async (key) => (key in stored ? { [key]: structuredClone(stored[key]) } : {}),
      set: async (items) => {
        if (failures > 0) {
          failures -= 1;
          throw new Error("QuotaExceededError");
        }
        Object.assign(stored, structuredClone(items));
      },
    },
  },
  action: { setBadgeBackgroundColor: async () => {}, setBadgeText: async () => {}, setTitle: async () => {} },
  notifications: { create: async () => {} },
  runtime: { getURL: (p) => `chrome-extension://x/${p}` },
};
// Each refusal's id is the time it came: a clock of its own gives each its own.
let clock = 0;
Date.now = () => ++clock;
const { downloads, tellRefusal } = await import("../tracker.js");
const { setSignIn, usesSignIn } = await import("../client.js");

test("one failed storage write leaves the tracker recording every later change", async () => {
  failures = 1;
  await assert.rejects(tellRefusal("https://v.example/1", "first"));
  await tellRefusal("https://v.example/2", "second");
  await tellRefusal("https://v.example/3", "third");
  assert.deepEqual((await downloads()).map((d) => d.text), ["Failed: third", "Failed: second"]);
});

test("a private window's downloads are never written to storage, and listed only for private windows", async () => {
  await tellRefusal("https://private.example/secret", "in private", true);
  await tellRefusal("https://v.example/4", "normal");
  assert.equal(JSON.stringify(stored).includes("private.example"), false);
  assert.deepEqual((await downloads(true)).map((d) => d.url), ["https://private.example/secret"]);
  assert.equal((await downloads()).some((d) => d.url.includes("private.example")), false);
});

test("the sign-in choice is kept per site, by the site's name alone", async () => {
  await setSignIn("videos.example", true);
  await setSignIn("other.example", true);
  await setSignIn("other.example", false);
  assert.equal(await usesSignIn("videos.example"), true);
  assert.equal(await usesSignIn("other.example"), false);
  assert.deepEqual(stored.signInSites, ["videos.example"]);
});

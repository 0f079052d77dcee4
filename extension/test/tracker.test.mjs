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

test("one failed storage write leaves the tracker recording every later change", async () => {
  failures = 1;
  await assert.rejects(tellRefusal("https://v.example/1", "first"));
  await tellRefusal("https://v.example/2", "second");
  await tellRefusal("https://v.example/3", "third");
  assert.deepEqual((await downloads()).map((d) => d.text), ["Failed: third", "Failed: second"]);
});

// The shared client alone: which address a menu click stands for, and what the user is told for each answer.
import { test } from "node:test";
import assert from "node:assert/strict";

import { NOT_RUNNING, PROGRAM_URL, addressFor, requestDownload } from "../client.js";

test("a menu click sends the link, else the video's source, else the page", () => {
  const page = "https://videos.example/watch?v=1";
  const cases = [
    [{ linkUrl: "https://videos.example/v/2", pageUrl: page }, "https://videos.example/v/2"],
    [{ mediaType: "video", srcUrl: "https://cdn.example/clip.mpd", pageUrl: page }, "https://cdn.example/clip.mpd"],
    [{ mediaType: "video", srcUrl: "blob:https://videos.example/5d1e", pageUrl: page }, page],
    [{ mediaType: "video", pageUrl: page }, page],
  ];
  for (const [info, expected] of cases) assert.equal(addressFor(info), expected, JSON.stringify(info));
});

test("the program's own message is shown for every answer, and a clear one when nothing answers", async () => {
  const reply = (status, body) => async () =>
    new Response(typeof body === "string" ? body : JSON.stringify(body), { status });
  const cases = [
    [reply(200, { status: "ok", message: "Downloading u in 720p" }), { ok: true, message: "Downloading u in 720p" }],
    [reply(400, { status: "error", message: "No URL received" }), { ok: false, message: "No URL received" }],
    [reply(500, "not json"), { ok: false, message: "The program answered with status 500." }],
    [async () => { throw new TypeError("Failed to fetch"); }, { ok: false, message: NOT_RUNNING }],
  ];
  for (const [fetchImpl, expected] of cases) assert.deepEqual(await requestDownload("u", "720p", fetchImpl), expected);
});

test("the request is a JSON POST to the program on this computer", async () => {
  let seen;
  await requestDownload("https://videos.example/watch?v=1", "1080p", async (url, init) => {
    seen = { url, ...init };
    return new Response("{}", { status: 200 });
  });
  assert.equal(seen.url, PROGRAM_URL);
  assert.equal(seen.method, "POST");
  assert.equal(seen.headers["Content-Type"], "application/json");
  assert.deepEqual(JSON.parse(seen.body), { url: "https://videos.example/watch?v=1", quality: "1080p" });
});

// The shared client alone: which address is sent, what the user is told for each answer, and how a
// download's state reads.
import { test } from "node:test";
import assert from "node:assert/strict";

import {
  MAX_URL_BYTES,
  NO_ADDRESS,
  NO_ANSWER,
  NOT_RUNNING,
  PROGRAM_URL,
  addressFor,
  cookieMember,
  hostOf,
  needsSignIn,
  notTheProgram,
  readState,
  requestDownload,
  sendableAddress,
  signInPermissions,
  stateText,
} from "../client.js";

test("a menu click sends the link, else the page of the frame clicked, else the tab's page; never a video's source", () => {
  const page = "https://videos.example/watch?v=1";
  const frame = "https://player.example/embed/7";
  const cases = [
    [{ linkUrl: "https://videos.example/v/2", pageUrl: page }, "https://videos.example/v/2"],
    [{ linkUrl: "https://videos.example/v/3", frameUrl: frame, pageUrl: page }, "https://videos.example/v/3"],
    // A plain MP4 in the page: its file would be saved as "clip.mp4", the page under its title.
    [{ mediaType: "video", srcUrl: "https://cdn.example/clip.mp4", pageUrl: page }, page],
    [{ mediaType: "video", srcUrl: "blob:https://videos.example/5d1e", pageUrl: page }, page],
    [{ mediaType: "video", pageUrl: page }, page],
    [{ mediaType: "video", srcUrl: "blob:https://player.example/9", frameUrl: frame, pageUrl: page }, frame],
    [{ pageUrl: page }, page],
    [{ frameUrl: frame, pageUrl: page }, frame],
  ];
  for (const [info, expected] of cases) assert.equal(addressFor(info), expected, JSON.stringify(info));
});

test("only web addresses are sent, without their fragment, and none over the program's limit", () => {
  const start = "https://v.example/?q=";
  const longest = start + "a".repeat(MAX_URL_BYTES - start.length);
  const cases = [
    ["https://videos.example/watch?v=1#t=30", { url: "https://videos.example/watch?v=1" }],
    ["HTTP://Videos.Example/a b", { url: "http://videos.example/a%20b" }],
    [longest, { url: longest }],
    [`${longest}#fragment-not-counted`, { url: longest }],
    ["", { problem: NO_ADDRESS }],
    [undefined, { problem: NO_ADDRESS }],
    [`${longest}a`, { problem: `This address is too long for Plumtide+ (${MAX_URL_BYTES + 1} bytes; it takes up to 8192).` }],
  ];
  for (const [address, expected] of cases) assert.deepEqual(sendableAddress(address), expected, address);
  for (const address of ["about:blank", "about:addons", "file:///home/me/clip.mp4", "data:text/html,<video>",
    "chrome://extensions/", "javascript:alert(1)", "moz-extension://6c7c/popup.html", "ftp://files.example/a.mp4"]) {
    const { url, problem } = sendableAddress(address);
    assert.equal(url, undefined, address);
    assert.match(problem, /^Only web pages \(http:\/\/ or https:\/\/\) can be sent; this tab shows /, address);
  }
  assert.match(sendableAddress("not an address").problem, /not a web address/);
  // The echo of a huge address stays readable.
  assert.ok(sendableAddress(`file:///${"x".repeat(900000)}`).problem.length < 200);
});

test("only the program's own JSON counts, and every other answer says what answered", async () => {
  const reply = (status, body, type = "application/json") => async () =>
    new Response(body === null ? null : typeof body === "string" ? body : JSON.stringify(body), {
      status,
      headers: { "Content-Type": type },
    });
  // Node does not wait for the time-out's own timer; this one keeps the test running until it fires.
  const neverAnswers = (_url, init) =>
    new Promise((_resolve, reject) => {
      const alive = setTimeout(() => {}, 10000);
      init.signal.addEventListener("abort", () => {
        clearTimeout(alive);
        reject(init.signal.reason);
      });
    });
  const cases = [
    [reply(200, { status: "ok", message: "Downloading u in 720p", id: "0123456789abcdef" }),
      { ok: true, message: "Downloading u in 720p", id: "0123456789abcdef" }],
    [reply(400, { status: "error", message: "No URL received" }), { ok: false, message: "No URL received", id: undefined }],
    [reply(503, { status: "error", message: "Plumtide+ is busy" }), { ok: false, message: "Plumtide+ is busy", id: undefined }],
    [reply(200, "<!doctype html><title>Dashboard</title>", "text/html"), { ok: false, message: notTheProgram(200) }],
    [reply(204, null), { ok: false, message: notTheProgram(204) }],
    [reply(200, { result: "fine" }), { ok: false, message: notTheProgram(200) }],
    [reply(500, "not json"), { ok: false, message: notTheProgram(500) }],
    [async () => { throw new TypeError("Failed to fetch"); }, { ok: false, message: NOT_RUNNING }],
    [neverAnswers, { ok: false, message: NO_ANSWER }],
  ];
  for (const [fetchImpl, expected] of cases)
    assert.deepEqual(await requestDownload("u", "720p", fetchImpl, 50), expected);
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
  // The extension tells each outcome itself: no error box of the program's beside its notification.
  assert.deepEqual(JSON.parse(seen.body), { url: "https://videos.example/watch?v=1", quality: "1080p", error_box: false });
});

test("the sign-in: the cookies go as the browser gives them, for the one site, and only when asked", async () => {
  const bodies = [];
  const fetchImpl = async (url, init) => {
    bodies.push(JSON.parse(init.body));
    return new Response("{}", { status: 200 });
  };
  const browserCookie = {
    name: "session", value: "s3cret", domain: ".videos.example", path: "/", secure: true, httpOnly: true,
    hostOnly: false, sameSite: "lax", session: false, expirationDate: 1893456000.5, storeId: "firefox-container-1",
    partitionKey: { topLevelSite: "https://videos.example" }, firstPartyDomain: "",
  };
  const member = cookieMember(browserCookie);
  // Only what the program reads: never the store, the partition or the browser's own marks.
  assert.deepEqual(member, {
    name: "session", value: "s3cret", domain: ".videos.example", path: "/", secure: true, httpOnly: true,
    hostOnly: false, expirationDate: 1893456000.5,
  });
  assert.equal("expirationDate" in cookieMember({ ...browserCookie, expirationDate: undefined }), false); // a session cookie
  await requestDownload("https://videos.example/w", "720p", fetchImpl, 1000, [member]);
  await requestDownload("https://videos.example/w", "720p", fetchImpl, 1000);
  assert.deepEqual(bodies[0].cookies, [member]);
  assert.equal("cookies" in bodies[1], false);
  // One site, both schemes, and the cookies API.
  assert.deepEqual(signInPermissions("videos.example"), {
    permissions: ["cookies"],
    origins: ["https://videos.example/*", "http://videos.example/*"],
  });
  // Which failures offer the press again with the sign-in: the program's words for them.
  assert.equal(needsSignIn("Failed: the video is for the channel's members only, signed in. If it plays in your browser while you are signed in there, ask for it again with your sign-in."), true);
  assert.equal(needsSignIn("Failed: the site asks to confirm that you are not a bot before it gives this video. Ask for it again with your sign-in from the browser, or try again later"), true);
  assert.equal(needsSignIn("Failed: the site answered \"404 Not Found\""), false);
  assert.deepEqual([hostOf("https://www.videos.example/w?v=1"), hostOf("file:///tmp/a.mp4"), hostOf("nonsense")],
    ["www.videos.example", undefined, undefined]);
});

test("a download's state as the program gives it, and in the user's words", async () => {
  const answering = (status, body) => async (url) => {
    assert.equal(url, "http://127.0.0.1:7860/state?id=0123456789abcdef");
    return new Response(JSON.stringify(body), { status });
  };
  const cases = [
    [answering(200, { status: "ok", state: "complete", percent: 100, message: "Download complete!", file: "Zoë.mp4" }),
      { state: "complete", percent: 100, message: "Download complete!", file: "Zoë.mp4" }, "Saved: Zoë.mp4"],
    [answering(200, { status: "ok", state: "already_saved", percent: 100, message: "Already saved as a.mp4", file: "a.mp4" }),
      { state: "already_saved", percent: 100, message: "Already saved as a.mp4", file: "a.mp4" }, "Already saved: a.mp4"],
    [answering(200, { status: "ok", state: "failed", percent: 12, message: "Download failed: ERROR: Unsupported URL" }),
      { state: "failed", percent: 12, message: "Download failed: ERROR: Unsupported URL", file: undefined },
      "Failed: ERROR: Unsupported URL"],
    [answering(200, { status: "ok", state: "downloading", percent: 40, message: "Downloading video: 44.4%" }),
      { state: "downloading", percent: 40, message: "Downloading video: 44.4%", file: undefined }, "Downloading video: 44.4%"],
    [answering(404, { status: "error", message: "No download has this id" }),
      { state: "unknown", message: "No download has this id" }, "Failed: No download has this id"],
    [async () => { throw new TypeError("Failed to fetch"); }, { state: "unreachable", message: NOT_RUNNING }, undefined],
  ];
  for (const [fetchImpl, expected, text] of cases) {
    const state = await readState("0123456789abcdef", fetchImpl);
    assert.deepEqual(state, expected);
    if (text) assert.equal(stateText(state), text);
  }
});

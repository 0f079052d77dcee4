// What the browser tests share: the system's browsers, a stand-in program on port 7860, and web pages.
import { spawn, spawnSync } from "node:child_process";
import { copyFileSync, existsSync, mkdirSync, mkdtempSync, readFileSync, rmSync, symlinkSync, writeFileSync } from "node:fs";
import http from "node:http";
import net from "node:net";
import os from "node:os";
import path from "node:path";
import { fileURLToPath } from "node:url";

import puppeteer from "puppeteer-core";

// import.meta.dirname came with Node 20.11; Debian 12 has Node 18.
export const EXTENSION_DIR = path.dirname(path.dirname(fileURLToPath(import.meta.url)));

// A browser found on PATH, as a user's machine has it.
export function onPath(name) {
  for (const dir of (process.env.PATH ?? "").split(path.delimiter)) {
    const candidate = path.join(dir, name);
    if (existsSync(candidate)) return candidate;
  }
  return undefined;
}

// Serves `handler(request, body) -> {status, body}` on 127.0.0.1:port (no answer at all for nothing);
// records every request.
export async function serve(port, handler) {
  const requests = [];
  const server = http.createServer((req, res) => {
    let body = "";
    req.on("data", (d) => (body += d));
    req.on("end", () => {
      requests.push({ method: req.method, url: req.url, headers: req.headers, body });
      const answer = handler(req, body);
      if (!answer) return; // never answers
      res.writeHead(answer.status, { "Content-Type": answer.type ?? "application/json" });
      res.end(answer.body);
    });
  });
  await new Promise((resolve, reject) => {
    server.once("error", reject);
    server.listen(port, "127.0.0.1", resolve);
  });
  return {
    requests,
    port: server.address().port,
    close: () =>
      new Promise((resolve) => {
        server.close(resolve);
        server.closeAllConnections();
      }),
  };
}

// The program's reply to POST /receive as the real one makes it, with ids 0000000000000001, 2, …
let lastId = 0;
export function programReply(_req, body) {
  const { url } = JSON.parse(body);
  if (!url) return { status: 400, body: JSON.stringify({ status: "error", message: "No URL received" }) };
  const quality = JSON.parse(body).quality.replaceAll("p", "");
  const id = String(++lastId).padStart(16, "0");
  return { status: 200, body: JSON.stringify({ status: "ok", message: `Downloading ${url} in ${quality}p`, id }) };
}

// A stand-in for the program: POST /receive as above; GET /state says "downloading" at the first look and
// then what `outcome(url)` says, {state, message, file}.
export async function programStandIn(outcome = () => ({ state: "complete", message: "Download complete!", file: "Harbour at dawn.mp4" })) {
  const asked = new Map();
  return serve(7860, (req, body) => {
    const target = new URL(req.url, "http://127.0.0.1");
    if (req.method === "POST" && target.pathname === "/receive") {
      const reply = programReply(req, body);
      const { id } = JSON.parse(reply.body);
      if (id) asked.set(id, { url: JSON.parse(body).url, looks: 0 });
      return reply;
    }
    const download = asked.get(target.searchParams.get("id"));
    if (req.method !== "GET" || target.pathname !== "/state" || !download)
      return { status: 404, body: JSON.stringify({ status: "error", message: "No download has this id" }) };
    const state =
      download.looks++ === 0
        ? { state: "downloading", percent: 40, message: "Downloading video: 44.4%" }
        : { percent: 100, ...outcome(download.url) };
    return { status: 200, body: JSON.stringify({ status: "ok", id: target.searchParams.get("id"), ...state }) };
  });
}

export const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

export async function waitFor(condition, ms = 10000) {
  const end = Date.now() + ms;
  while (!(await condition())) {
    if (Date.now() > end) return false;
    await sleep(25);
  }
  return true;
}

// Whether something accepts connections on 127.0.0.1:port.
export function portOpen(port) {
  return new Promise((resolve) => {
    const socket = net.connect(port, "127.0.0.1");
    socket.once("connect", () => socket.end(() => resolve(true)));
    socket.once("error", () => resolve(false));
  });
}

// A program folder as the installers lay it out: the program built by CMake (PROGRAM_EXE), its icon, FFmpeg
// beside it, and its browser host (HOST_EXE) when `withHost`.
export function installProgram(dir, { withHost = false } = {}) {
  const exe = process.env.PROGRAM_EXE;
  mkdirSync(dir, { recursive: true });
  copyFileSync(exe, path.join(dir, "plumtide-downloader"));
  if (withHost) copyFileSync(process.env.HOST_EXE, path.join(dir, "plumtide-downloader-host"));
  copyFileSync(path.join(path.dirname(exe), "halvorne_logo.ico"), path.join(dir, "halvorne_logo.ico"));
  for (const tool of ["ffmpeg", "ffprobe"]) symlinkSync(onPath(tool), path.join(dir, tool));
}

// The browser host's manifest from the installers' template ("chromium.json.in", "firefox.json.in") in
// `folder`, where a browser looks for a user's hosts, naming the host at `hostPath`.
export function registerHost(folder, template, hostPath) {
  mkdirSync(folder, { recursive: true });
  const text = readFileSync(path.join(EXTENSION_DIR, "..", "packaging", "native-messaging", template), "utf8");
  writeFileSync(path.join(folder, "com.halvorne.plumtide_downloader.json"), text.replace("@HOST_PATH@", hostPath));
}

// Ends the program that listens on port 7860, whoever started it, once the port is free.
export function stopListeningProgram() {
  const ss = spawnSync("ss", ["-Hltnp", "sport = :7860"], { encoding: "utf8" });
  for (const [, pid] of ss.stdout.matchAll(/pid=(\d+)/g)) process.kill(Number(pid), "SIGTERM");
  return waitFor(async () => !(await portOpen(7860)), 20000);
}

// The real program, in a program folder of its own (installProgram) with yt-dlp from PATH, with `home` as the
// user's home folder.
export async function startProgram(dir, home) {
  installProgram(dir);
  const child = spawn(path.join(dir, "plumtide-downloader"), [], {
    cwd: dir,
    env: { ...process.env, HOME: home, QT_QPA_PLATFORM: "offscreen" },
    stdio: "ignore",
  });
  if (!(await waitFor(() => portOpen(7860), 20000))) throw new Error("the program did not start listening");
  return {
    downloads: path.join(home, "Documents", "Halvorne Downloads"),
    stop: () =>
      new Promise((resolve) => {
        child.once("exit", resolve);
        child.kill("SIGTERM");
      }),
  };
}

function ffmpeg(args) {
  const ran = spawnSync(onPath("ffmpeg"), ["-loglevel", "error", "-nostdin", "-y", ...args]);
  if (ran.status !== 0) throw new Error(`ffmpeg failed: ${ran.stderr}`);
}

// A page that shows a video from a DASH manifest (H.264 video-only and AAC audio-only streams) made here.
export function makeVideoPage(dir, title) {
  mkdirSync(dir, { recursive: true });
  const pattern = ["-f", "lavfi", "-i", "testsrc=size=640x360:rate=25", "-t", "2"];
  ffmpeg([...pattern, "-c:v", "libx264", "-preset", "ultrafast", "-pix_fmt", "yuv420p", "-an", path.join(dir, "v.mp4")]);
  ffmpeg(["-f", "lavfi", "-i", "sine=frequency=440", "-t", "2", "-vn", "-c:a", "aac", path.join(dir, "a.m4a")]);
  // Two seconds of H.264 at 360 rows (v.mp4) and AAC (a.m4a).
  copyFileSync(path.join(EXTENSION_DIR, "..", "tests", "fixtures", "clip-360.mpd"), path.join(dir, "clip.mpd"));
  writeFileSync(
    path.join(dir, "index.html"),
    `<!doctype html><title>${title}</title><video controls><source src="clip.mpd" type="application/dash+xml"></video>`,
  );
}

// Serves the files of `dir` (no index, no listing).
export function serveFiles(dir) {
  const types = { ".html": "text/html", ".mpd": "application/dash+xml", ".mp4": "video/mp4", ".m4a": "audio/mp4" };
  return serve(0, (req) => {
    const name = path.basename(new URL(req.url, "http://x").pathname) || "index.html";
    const file = path.join(dir, name);
    if (!existsSync(file)) return { status: 404, type: "text/plain", body: "not found" };
    return { status: 200, type: types[path.extname(file)] ?? "application/octet-stream", body: readFileSync(file) };
  });
}

// What ffprobe says of a file: each stream's codec.
export function codecs(file) {
  const ran = spawnSync(onPath("ffprobe"), ["-v", "error", "-show_entries", "stream=codec_name", "-of", "csv=p=0", file]);
  return ran.stdout.toString().split("\n").filter(Boolean);
}

// Debian's Chromium with the extension installed, in a profile of its own: headless, or on the X display
// with the notifications that it draws itself.
// What every Chromium of the tests is started with.
const CHROMIUM_FLAGS = [
  // Chromium refuses to start as root with its sandbox; users are not root.
  ...(process.getuid?.() === 0 ? ["--no-sandbox"] : []),
  "--disable-gpu",
  "--no-first-run",
  "--disable-background-networking",
  "--disable-component-update",
  "--disable-sync",
];

// `extensionDir` (a copy of the extension), `profile` (a folder made beforehand) and `env` (added to the
// browser's environment) for the tests that need them.
export async function launchChromium({ headless = true, extensionDir = EXTENSION_DIR, profile = undefined, env = {} } = {}) {
  profile ??= mkdtempSync(path.join(os.tmpdir(), "plumtide-chromium-"));
  const browser = await puppeteer.launch({
    executablePath: onPath("chromium"),
    headless,
    enableExtensions: true,
    pipe: true,
    userDataDir: profile,
    env: { ...process.env, ...env },
    args: [
      ...CHROMIUM_FLAGS,
      ...(headless ? [] : ["--disable-features=NativeNotifications,SystemNotifications", "--window-size=900,600"]),
    ],
  });
  const id = await browser.installExtension(extensionDir);
  const extension = (await browser.extensions()).get(id);
  return {
    browser,
    extension,
    profile,
    close: async () => {
      await browser.close();
      rmSync(profile, { recursive: true, force: true });
    },
  };
}

// The files a store package holds.
export const PACKAGED = ["manifest.json", "background.js", "client.js", "tracker.js", "popup.html", "popup.css", "popup.js", "icons"];
// The extension's Chromium id, fixed by the manifest's key.
export const CHROMIUM_ID = "jjjfabbbomknkhdgjfkingnkkaolmomb";
export const FIREFOX_ID = "plumtide-downloader@halvorne.com";
export const FIREFOX_UUID = "6c7c3e0e-6d1f-4a57-9f4e-2b2c1a6f0a11"; // fixed, so that the tests know its pages' address

// Chromium with the extension installed as a user's profile keeps it across starts, and nothing attached to
// its service worker (a debugger keeps a worker alive that the browser would stop): `profile` may be used
// again for a restart. `env` adds to the browser's environment.
export async function launchInstalledChromium(profile, env = {}) {
  return puppeteer.launch({
    executablePath: onPath("chromium"),
    headless: true,
    enableExtensions: true,
    pipe: true,
    userDataDir: profile,
    env: { ...process.env, ...env },
    targetFilter: (target) => target.type() !== "service_worker",
    args: [...CHROMIUM_FLAGS, `--load-extension=${EXTENSION_DIR}`],
  });
}

// Firefox with the extension installed in `profile` as a package (unsigned, which Firefox ESR allows when
// told), so that it stays across starts like a user's.
export async function launchInstalledFirefox(profile, env = {}, prefs = {}) {
  const xpi = path.join(profile, "extensions", `${FIREFOX_ID}.xpi`);
  if (!existsSync(xpi)) {
    mkdirSync(path.dirname(xpi), { recursive: true });
    const zipped = spawnSync("zip", ["-q", "-r", xpi, ...PACKAGED], { cwd: EXTENSION_DIR });
    if (zipped.status !== 0) throw new Error(`zip failed: ${zipped.stderr}`);
  }
  return puppeteer.launch({
    browser: "firefox",
    executablePath: onPath("firefox-esr") ?? onPath("firefox"),
    headless: true,
    enableExtensions: true,
    userDataDir: profile,
    env: { ...process.env, ...env },
    extraPrefsFirefox: {
      "extensions.webextensions.uuids": JSON.stringify({ [FIREFOX_ID]: FIREFOX_UUID }),
      "xpinstall.signatures.required": false,
      "extensions.autoDisableScopes": 0,
      "extensions.enabledScopes": 15,
      ...prefs,
    },
    args: ["--remote-allow-system-access"],
  });
}

// Waits until `page` shows the extension's popup, drawn. Firefox may still be on about:blank when its
// navigation is given up on, and the page it then loads replaces the one being watched; and Firefox 140's
// driver never ends a page's own wait (waitForFunction) on an extension's page: the page is asked instead.
export async function popupDrawn(page, timeout = 30000) {
  const drawn = await waitFor(
    () =>
      page
        .evaluate(() => location.protocol.endsWith("-extension:") && document.getElementById("quality")?.options.length > 0)
        .catch(() => false),
    timeout,
  );
  if (!drawn) throw new Error(`the extension's popup was not drawn within ${timeout / 1000} s`);
}

// The extension's popup page in a tab of its own, once it has drawn: where a test reads what the extension
// holds and hears of its notifications, as `seen` (Firefox reports each as it closes, Chromium lists those
// still shown).
export async function extensionTab(browser) {
  const firefox = (await browser.version()).toLowerCase().includes("firefox");
  const address = firefox ? `moz-extension://${FIREFOX_UUID}/popup.html` : `chrome-extension://${CHROMIUM_ID}/popup.html`;
  const page = await browser.newPage();
  // Firefox loads the page but never reports the navigation's end to the test driver.
  await page.goto(address, { waitUntil: "domcontentloaded", timeout: 5000 }).catch(() => {});
  await popupDrawn(page);
  await page.evaluate(() => {
    const api = globalThis.browser ?? globalThis.chrome;
    globalThis.seen = new Set();
    api.notifications.onClosed.addListener((id) => globalThis.seen.add(id));
    setInterval(async () => {
      for (const id of Object.keys(await api.notifications.getAll())) globalThis.seen.add(id);
    }, 50);
  });
  return page;
}

// Whether the notification `id` was seen by `extensionTab`'s page, waiting up to `ms`.
export function notificationSeen(tab, id, ms = 15000) {
  return waitFor(() => tab.evaluate((i) => globalThis.seen.has(i), id), ms);
}

// The downloads that the extension holds, from one of its pages.
export function heldDownloads(tab) {
  return tab.evaluate(async () => ((await (globalThis.browser ?? globalThis.chrome).storage.local.get("downloads")).downloads ?? []));
}

// What the popup's button does once it has the tab's address: the background sends it and answers.
export function sendFrom(tab, url, quality = "720p") {
  return tab.evaluate(
    (u, q) =>
      new Promise((resolve) => {
        const port = (globalThis.browser ?? globalThis.chrome).runtime.connect({ name: "plumtide-popup" });
        port.onMessage.addListener((m) => m.type === "answer" && resolve(m.answer));
        port.postMessage({ type: "send", url: u, quality: q });
      }),
    url,
    quality,
  );
}

// The extension's service worker, once its extension APIs are there: its first context, just after the
// install, may have none yet.
export async function extensionWorker(browser, extension) {
  for (;;) {
    const target = await browser.waitForTarget((t) => t.type() === "service_worker" && t.url().includes(extension.id));
    const worker = await target.worker();
    if (await worker.evaluate(() => typeof chrome?.runtime?.id === "string").catch(() => false)) return worker;
    await sleep(100);
  }
}

// The real toolbar popup over `page` (which grants the extension the tab).
export async function openPopup(browser, extension, page) {
  await page.bringToFront();
  await page.triggerExtensionAction(extension);
  const target = await browser.waitForTarget((t) => t.url().endsWith("/popup.html"));
  const popup = await target.asPage();
  await popup.waitForFunction(() => document.getElementById("quality").options.length > 0);
  return popup;
}

// Presses "Download this video" and returns what the status line then says.
export async function pressDownload(popup) {
  await popup.evaluate(() => (document.getElementById("status").textContent = ""));
  await popup.click("#download");
  await popup.waitForFunction(
    () => {
      const s = document.getElementById("status").textContent;
      return s && s !== "Sending…" && s !== "Starting Plumtide+ Downloader…";
    },
    { timeout: 15000 },
  );
  return popup.$eval("#status", (s) => ({ text: s.textContent, error: s.classList.contains("error") }));
}

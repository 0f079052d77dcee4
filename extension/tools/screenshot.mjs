// Screenshots of the real toolbar popup in Chromium, and of its notification, with the real program
// answering: xvfb-run -s "-screen 0 1280x800x24" node tools/screenshot.mjs OUTPUT_FOLDER
// (PROGRAM_EXE names the program, HOST_EXE its browser host). Writes popup.png (a video saved),
// popup-downloading.png, popup-failed.png, popup-sign-in.png (a failure that offers the press again with the
// sign-in), notification.png, and popup-starting.png and popup-started.png (the program started through the
// host by the press).
import { spawnSync } from "node:child_process";
import { mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import os from "node:os";
import path from "node:path";

import {
  launchChromium,
  installProgram,
  makeVideoPage,
  openPopup,
  pressDownload,
  programStandIn,
  serveFiles,
  startProgram,
  waitFor,
} from "../test/helpers.mjs";

const out = path.resolve(process.argv[2] ?? ".");
const tmp = mkdtempSync(path.join(os.tmpdir(), "plumtide-shot-"));
makeVideoPage(path.join(tmp, "site"), "Harbour at dawn");
writeFileSync(path.join(tmp, "site", "novideo.html"), "<!doctype html><title>Nothing to see</title><p>Words only.");
const site = await serveFiles(path.join(tmp, "site"));
let chromium;

// The popup over `address` after its button, once its newest download reads `done(text)`.
async function shoot(address, file, done) {
  const { browser, extension } = chromium;
  const page = await browser.newPage();
  await page.goto(address);
  const popup = await openPopup(browser, extension, page);
  await pressDownload(popup);
  const reached = await waitFor(
    () => popup.$$eval("#downloads li", (items) => items[0]?.textContent ?? "").then(done),
    90000,
  );
  if (!reached) throw new Error(`the popup never showed what ${file} is for`);
  await (await popup.$("body")).screenshot({ path: path.join(out, file) });
  console.log(`wrote ${path.join(out, file)}`);
  await popup.close();
  await page.close();
}

try {
  // Under way: a stand-in answers on the program's port and keeps the download at 42 %, in a browser of its
  // own, which forgets it.
  const standIn = await programStandIn(() => ({
    state: "downloading",
    percent: 42.3,
    message: "Downloading video... 42.3%",
  }));
  chromium = await launchChromium({ headless: false });
  await shoot(`http://127.0.0.1:${site.port}/index.html`, "popup-downloading.png", (t) => t.includes("42.3%"));
  await chromium.close();
  await standIn.close();

  // A video for members only: the failure offers the press again with the user's sign-in.
  const members = await programStandIn(() => ({
    state: "failed",
    message:
      "Download failed: the video is for the channel's members only, signed in. If it plays in your browser " +
      "while you are signed in there, ask for it again with your sign-in.",
  }));
  chromium = await launchChromium({ headless: false });
  await shoot(`http://127.0.0.1:${site.port}/index.html`, "popup-sign-in.png", (t) => t.startsWith("Failed"));
  await chromium.close();
  await members.close();

  chromium = await launchChromium({ headless: false });
  const program = await startProgram(path.join(tmp, "program"), path.join(tmp, "home"));
  try {
    await shoot(`http://127.0.0.1:${site.port}/index.html`, "popup.png", (t) => t.startsWith("Saved"));
    // Chromium draws its notifications in the screen's lower right corner.
    await new Promise((resolve) => setTimeout(resolve, 1500));
    const crop = ["-window", "root", "-crop", "380x110+900+690", "+repage", path.join(out, "notification.png")];
    const shot = spawnSync("import", crop);
    if (shot.status !== 0) throw new Error(`import failed: ${shot.stderr}`);
    console.log(`wrote ${path.join(out, "notification.png")}`);
    await shoot(`http://127.0.0.1:${site.port}/novideo.html`, "popup-failed.png", (t) => t.startsWith("Failed"));
  } finally {
    await program.stop();
  }
  await chromium.close();

  // Not running: the press starts the program through its browser host, laid out as the installers do.
  const dir = path.join(tmp, "installed");
  installProgram(dir, { withHost: true });
  process.env.HOME = path.join(tmp, "home-started");
  process.env.QT_QPA_PLATFORM = "offscreen";
  chromium = await launchChromium({ headless: false });
  const hosts = path.join(chromium.profile, "NativeMessagingHosts");
  mkdirSync(hosts, { recursive: true });
  const template = readFileSync(new URL("../../packaging/native-messaging/chromium.json.in", import.meta.url), "utf8");
  writeFileSync(path.join(hosts, "com.halvorne.plumtide_downloader.json"), template.replace("@HOST_PATH@", path.join(dir, "plumtide-downloader-host")));
  const { browser, extension } = chromium;
  const page = await browser.newPage();
  await page.goto(`http://127.0.0.1:${site.port}/index.html?started`);
  const popup = await openPopup(browser, extension, page);
  await popup.click("#download");
  await popup.waitForFunction(() => document.getElementById("status").textContent.startsWith("Starting"), { polling: "mutation" });
  await (await popup.$("body")).screenshot({ path: path.join(out, "popup-starting.png") });
  console.log(`wrote ${path.join(out, "popup-starting.png")}`);
  const saved = await waitFor(() => popup.$$eval("#downloads li", (items) => (items[0]?.textContent ?? "").startsWith("Saved")), 90000);
  if (!saved) throw new Error("the started program saved nothing");
  await (await popup.$("body")).screenshot({ path: path.join(out, "popup-started.png") });
  console.log(`wrote ${path.join(out, "popup-started.png")}`);
  spawnSync("pkill", ["-f", path.join(dir, "plumtide-downloader") + "$"]);
} finally {
  await chromium?.close();
  await site.close();
  rmSync(tmp, { recursive: true, force: true });
}

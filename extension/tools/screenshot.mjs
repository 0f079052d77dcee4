// A screenshot of the real toolbar popup in Chromium, after "Download this video" on a video page, with the
// real program answering: node tools/screenshot.mjs OUTPUT.png (PROGRAM_EXE names the program).
import { chmodSync, mkdtempSync, rmSync, writeFileSync } from "node:fs";
import os from "node:os";
import path from "node:path";

import { launchChromium, makeVideoPage, openPopup, pressDownload, serveFiles, startProgram } from "../test/helpers.mjs";

const out = path.resolve(process.argv[2] ?? "popup.png");
const tmp = mkdtempSync(path.join(os.tmpdir(), "plumtide-shot-"));
makeVideoPage(path.join(tmp, "site"), "Harbour at dawn");
const site = await serveFiles(path.join(tmp, "site"));
const program = await startProgram(path.join(tmp, "program"), path.join(tmp, "home"));
// A stand-in engine beside the program, so that nothing is fetched for the picture.
writeFileSync(path.join(tmp, "program", "yt-dlp"), "#!/bin/sh\nexit 0\n");
chmodSync(path.join(tmp, "program", "yt-dlp"), 0o755);
const chromium = await launchChromium();
try {
  const page = await chromium.browser.newPage();
  await page.goto(`http://127.0.0.1:${site.port}/index.html`);
  const popup = await openPopup(chromium.browser, chromium.extension, page);
  await pressDownload(popup);
  const body = await popup.$("body");
  await body.screenshot({ path: out });
  console.log(`wrote ${out}`);
} finally {
  await chromium.close();
  await program.stop();
  await site.close();
  rmSync(tmp, { recursive: true, force: true });
}

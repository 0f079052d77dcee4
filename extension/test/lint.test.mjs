// What the add-on stores check: web-ext lint (Mozilla's linter) finds no error in the manifest or the code.
import { test } from "node:test";
import assert from "node:assert/strict";
import { spawnSync } from "node:child_process";
import path from "node:path";

import { EXTENSION_DIR } from "./helpers.mjs";

test("web-ext lint reports no errors", () => {
  const ran = spawnSync(
    path.join(EXTENSION_DIR, "node_modules", ".bin", "web-ext"),
    ["lint", "--output=json", "--source-dir", EXTENSION_DIR, "--ignore-files", "test", "node_modules", "package.json", "package-lock.json"],
    { encoding: "utf8" },
  );
  const report = JSON.parse(ran.stdout);
  assert.deepEqual(report.errors, []);
  // The one warning: Firefox reads background.scripts and ignores the service worker that Chromium reads.
  assert.equal(report.warnings.length, 1, JSON.stringify(report.warnings));
  assert.match(report.warnings[0].message, /service_worker/);
});

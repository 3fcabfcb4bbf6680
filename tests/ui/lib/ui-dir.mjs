// The served front-end folder: TESSARYN_UI_DIR when set (the folder that the
// build fills), else a temp folder filled here by tools/fill_ui.cmake.
import { execFileSync } from 'node:child_process';
import { existsSync, mkdtempSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

export const repoRoot = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../../..');

let cached;

export function uiDir() {
  if (cached) return cached;
  const given = process.env.TESSARYN_UI_DIR;
  if (given) {
    if (!existsSync(path.join(given, 'index.html'))) {
      throw new Error(`TESSARYN_UI_DIR=${given} holds no index.html: build the front-end folder first`);
    }
    cached = given;
    return cached;
  }
  const out = mkdtempSync(path.join(tmpdir(), 'tessaryn-ui-'));
  execFileSync('cmake', [
    `-DUI_SRC=${path.join(repoRoot, 'ui')}`,
    `-DBRAND=${path.join(repoRoot, 'tools/brand.json')}`,
    `-DOUT=${out}`,
    '-P', path.join(repoRoot, 'tools/fill_ui.cmake'),
  ], { stdio: ['ignore', 'ignore', 'inherit'] });
  cached = out;
  return cached;
}

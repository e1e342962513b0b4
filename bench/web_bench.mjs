// The browser target's size and speed: the .wasm and the JavaScript as
// served (raw and gzipped), and the offline render of one song in headless
// Chromium against the native `vuqplay render` of the same song.
//
// Usage: node bench/web_bench.mjs [SITE_DIR] [VUQPLAY] [SONG] [SECONDS]
//   (defaults: build-web/site, build/vuqplay, the built-in song, 300)
import { execFileSync } from 'node:child_process';
import { mkdtempSync, readFileSync, readdirSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { basename, join, resolve } from 'node:path';
import { gzipSync } from 'node:zlib';

import { Browser, findChromium } from '../web/test/cdp.mjs';
import { startServer } from '../web/test/static_server.mjs';

const root = resolve(new URL('..', import.meta.url).pathname);
const [siteDir = join(root, 'build-web/site'), vuqplay = join(root, 'build/vuqplay'), songPath, secondsText] =
    process.argv.slice(2);
const seconds = Number(secondsText ?? 300);
const frames = Math.round(seconds * 44100);

const sizes = (names) => names.map((name) => {
    const bytes = readFileSync(join(siteDir, name));
    return { name, raw: bytes.length, gzip: gzipSync(bytes, { level: 9 }).length };
});
const wasm = sizes(['vuqplay.wasm']);
const js = sizes(readdirSync(siteDir).filter((n) => n.endsWith('.js')).sort());
const sum = (list, key) => list.reduce((total, s) => total + s[key], 0);
for (const s of [...wasm, ...js]) console.log(`size  ${s.name.padEnd(20)} ${String(s.raw).padStart(7)} bytes, ${String(s.gzip).padStart(6)} gzipped`);
console.log(`size  all JavaScript        ${String(sum(js, 'raw')).padStart(7)} bytes, ${String(sum(js, 'gzip')).padStart(6)} gzipped`);

const work = mkdtempSync(join(tmpdir(), 'vuq-web-bench-'));
try {
    const song = songPath ? resolve(songPath) : join(siteDir, 'builtin.vuq');
    writeFileSync(join(work, 'song'), readFileSync(song));
    const started = process.hrtime.bigint();
    execFileSync(vuqplay, ['render', '--seconds', String(seconds), '-o', join(work, 'native.wav'), song], { input: '' });
    const nativeMs = Number(process.hrtime.bigint() - started) / 1e6;

    const { server, base } = await startServer(siteDir, { '/bench/': work });
    const browser = Browser.launch(findChromium());
    let webMs;
    try {
        const page = await browser.newPage();
        await page.goto(`${base}/index.html`);
        webMs = await page.evaluate(`(async () => {
            const { VuqEngine } = await import('./vuqplay.js');
            const engine = await VuqEngine.create();
            const song = await (await fetch('/bench/song')).arrayBuffer();
            const started = performance.now();
            engine.render(song, { frames: ${frames} });
            return performance.now() - started;
        })()`);
    } finally {
        await browser.close();
        server.close();
    }
    const fps = (ms) => Math.round(frames / (ms / 1000)).toLocaleString('en');
    console.log(`speed ${basename(song)}, ${seconds} s of sound, one run:`);
    console.log(`      browser (WebAssembly, offline render)       ${fps(webMs).padStart(12)} frames/s`);
    console.log(`      native (vuqplay render, with the WAV file)  ${fps(nativeMs).padStart(12)} frames/s`);
} finally {
    rmSync(work, { recursive: true, force: true });
}

// The browser target in a real browser (headless Chromium):
//   render   the WebAssembly offline render equals `vuqplay render` byte for
//            byte: the built-in song, an XM song written here, and corpus
//            songs where the shared corpus is there;
//   play     the page plays the built-in song through the audio worklet, and
//            the position it shows follows the audio clock;
//   meters   the channel meters show the song's channels, and a click on one
//            mutes it: its level falls to 0, all muted give silence;
//   damaged  a damaged file dropped on the page gives a readable error, and
//            the page keeps working.
// A screenshot of the page playing goes into the output folder.
//
// node browser_test.mjs SITE_DIR VUQPLAY OUTPUT_DIR [CORPUS_DIR]
import { execFileSync } from 'node:child_process';
import { existsSync, mkdirSync, readFileSync, writeFileSync } from 'node:fs';
import { join, resolve } from 'node:path';

import { Browser, findChromium } from './cdp.mjs';
import { startServer } from './static_server.mjs';
import { fixtureXm } from './xm_fixture.mjs';

const [siteDir, vuqplay, outDir, corpusDir] = process.argv.slice(2).map((p) => p && resolve(p));
if (!siteDir || !vuqplay || !outDir) {
    console.error('usage: node browser_test.mjs SITE_DIR VUQPLAY OUTPUT_DIR [CORPUS_DIR]');
    process.exit(2);
}
mkdirSync(outDir, { recursive: true });

const results = [];
function check(condition, what) {
    if (!condition) throw new Error(what);
}

function nativeRender(song, wav, seconds, rate) {
    const args = ['render', '-o', wav];
    if (seconds) args.push('--seconds', String(seconds));
    if (rate) args.push('--rate', String(rate));
    if (song) args.push(song);
    // Pipes of our own on every stream: no device file is opened for them.
    execFileSync(vuqplay, args, { input: '', stdio: ['pipe', 'pipe', 'inherit'] });
}

// The changes of position and sync value of the song's first pass, by
// frame, from the native tracer: [frame, order << 16 | row << 8 | sync].
function traceMarks(song) {
    const args = ['trace'];
    if (song) args.push(song);
    const lines = execFileSync(vuqplay, args, { input: '', encoding: 'utf8', maxBuffer: 1 << 28 }).trim().split('\n');
    const marks = [];
    let last = -1;
    let limit = 0;
    for (const line of lines) {
        const [frame, order, row, , , , sync] = line.split(' ').map(Number);
        const packed = (order << 16) | (row << 8) | sync;
        if (packed !== last) marks.push([frame, packed]);
        last = packed;
        limit = frame + 1;
    }
    return { marks, limit };
}

async function testRender(page, base) {
    writeFileSync(join(outDir, 'fixture.xm'), fixtureXm());
    const songs = [
        { name: 'builtin', url: `${base}/builtin.vuq`, native: null },
        { name: 'builtin at 48000 Hz', url: `${base}/builtin.vuq`, native: null, rate: 48000, seconds: 20 },
        { name: 'fixture.xm', url: `${base}/out/fixture.xm`, native: join(outDir, 'fixture.xm') },
    ];
    if (corpusDir && existsSync(corpusDir)) {
        const names = ['ballz_finalman-quickie.xm', 'milky_sv_ttt.xm', 'starpaws.mod', 'icefront.s3m', 'pingus_gd-matth.it'];
        for (const name of names) {
            if (existsSync(join(corpusDir, name))) {
                mkdirSync(join(outDir, 'corpus'), { recursive: true });
                writeFileSync(join(outDir, 'corpus', name), readFileSync(join(corpusDir, name)));
                songs.push({ name, url: `${base}/out/corpus/${name}`, native: join(outDir, 'corpus', name), seconds: 30 });
            }
        }
    } else {
        results.push('render: corpus songs skipped (no shared corpus)');
    }
    await page.goto(`${base}/index.html`);
    await page.evaluate(`(async () => {
        const { VuqEngine } = await import('./vuqplay.js');
        window.testEngine = await VuqEngine.create();
        window.compareRender = async (songUrl, wavUrl, lengthFromSong, rate) => {
            const song = await (await fetch(songUrl)).arrayBuffer();
            const wav = new Uint8Array(await (await fetch(wavUrl)).arrayBuffer());
            const expected = wav.subarray(44);
            const frames = expected.length / 4;
            const songFrames = lengthFromSong ? testEngine.songFrames(song) : frames;
            const pcm = testEngine.render(song, { frames, rate });
            const got = new Uint8Array(pcm.buffer);
            let first = got.length === expected.length ? -1 : Math.min(got.length, expected.length);
            for (let i = 0; i < Math.min(got.length, expected.length); ++i) {
                if (got[i] !== expected[i]) { first = i; break; }
            }
            let loud = 0;
            for (let i = 0; i < pcm.length; ++i) loud = Math.max(loud, Math.abs(pcm[i]));
            return { frames, songFrames, first, loud };
        };
        // As the worklet plays it: 128-frame quanta, and the marks of the
        // ticks that changed the position, by frame.
        window.renderQuanta = async (songUrl, wavUrl) => {
            const { WasmPlayer } = await import('./vuqplay-core.js');
            const player = await WasmPlayer.instantiate(testEngine.module);
            // A worklet asks for quanta before its first song arrives: they
            // are silent and note no position.
            const beforeLoad = player.render(128);
            const silentBeforeLoad = player.samples.subarray(0, 256).every((v) => v === 0);
            player.load(new Uint8Array(await (await fetch(songUrl)).arrayBuffer()));
            const expected = new Int16Array((await (await fetch(wavUrl)).arrayBuffer()).slice(44));
            player.start(0);
            const marks = [];
            let first = -1;
            for (let frame = 0; frame < expected.length / 2; frame += 128) {
                const count = player.render(128);
                for (let m = 0; m < count; ++m) marks.push([frame + player.marks[2 * m], player.marks[2 * m + 1]]);
                for (let i = 0; i < 256 && first < 0 && 2 * frame + i < expected.length; ++i) {
                    if (player.samples[i] !== expected[2 * frame + i]) first = 2 * frame + i;
                }
            }
            return { first, marks, beforeLoad, silentBeforeLoad };
        };
    })()`);
    for (const song of songs) {
        const file = song.name.replace(/ /g, '-');
        const wav = join(outDir, `${file}.wav`);
        nativeRender(song.native, wav, song.seconds, song.rate);
        const r = await page.evaluate(`compareRender(${JSON.stringify(song.url)}, '${base}/out/${file}.wav', ${!song.seconds}, ${song.rate ?? 44100})`);
        check(r.frames > 44100, `render ${song.name}: only ${r.frames} frames rendered natively`);
        check(r.loud > 1000, `render ${song.name}: the render is silent`);
        check(r.first < 0, `render ${song.name}: differs from vuqplay render from byte ${r.first} (frame ${Math.floor(r.first / 4)})`);
        check(r.songFrames === r.frames, `render ${song.name}: first pass ${r.songFrames} frames, natively ${r.frames}`);
        results.push(`render ${song.name}: ${r.frames} frames equal to the native render`);
        if (song.seconds) continue;

        const q = await page.evaluate(`renderQuanta(${JSON.stringify(song.url)}, '${base}/out/${file}.wav')`);
        check(q.beforeLoad === 0 && q.silentBeforeLoad,
            `render ${song.name} in quanta: a quantum before the load gave ${q.beforeLoad} marks or sound`);
        check(q.first < 0, `render ${song.name} in quanta: differs from vuqplay render from sample ${q.first}`);
        const expected = traceMarks(song.native);
        const got = q.marks.filter(([frame]) => frame < expected.limit);
        check(JSON.stringify(got) === JSON.stringify(expected.marks),
            `render ${song.name} in quanta: the marks differ from vuqplay trace at mark ` +
            `${got.findIndex((m, i) => JSON.stringify(m) !== JSON.stringify(expected.marks[i]))}`);
        results.push(`render ${song.name} in 128-frame quanta: equal, ${got.length} changes of position at the frames of vuqplay trace`);
    }

}

// The position shown on the page, as an absolute frame range of the song.
const READ_PAGE = `(() => {
    const p = window.vuqPage && window.vuqPage.player;
    return {
        order: document.getElementById('order').textContent,
        row: document.getElementById('row').textContent,
        sync: document.getElementById('sync').textContent,
        state: p ? p.context.state : 'none',
        clock: p ? p.context.currentTime : 0,
        heardFrame: p ? p.heardFrame() : 0,
        startFrame: p ? p.startFrame : -1,
        error: document.getElementById('error').hidden ? '' : document.getElementById('error').textContent,
    };
})()`;

async function expectPlaying(page, what, samples, { errorShown = false } = {}) {
    // The song's own timeline, rendered offline: position per frame.
    await page.evaluate(`(async () => {
        const { WasmPlayer } = await import('./vuqplay-core.js');
        const player = await WasmPlayer.instantiate(window.vuqPage.engine.module);
        // At the context's own rate, as the worklet plays it.
        window.pageRate = window.vuqPage.player.context.sampleRate;
        player.setRate(pageRate);
        player.load(new Uint8Array(await (await fetch('builtin.vuq')).arrayBuffer()));
        player.start(0);
        const timeline = [];
        for (let frame = 0; frame < pageRate * 20; frame += 128) {
            const count = player.render(128);
            for (let m = 0; m < count; ++m) timeline.push(frame + player.marks[2 * m], player.marks[2 * m + 1]);
        }
        // The positions that hold at some frame of [from, to].
        window.positionsBetween = (from, to) => {
            const found = [];
            for (let i = 0; i < timeline.length; i += 2) {
                const end = i + 2 < timeline.length ? timeline[i + 2] : Infinity;
                if (end > from && timeline[i] <= to) {
                    const p = timeline[i + 1];
                    found.push(((p >>> 16) & 255).toString(16).toUpperCase().padStart(2, '0') + ':' +
                               ((p >>> 8) & 255).toString(16).toUpperCase().padStart(2, '0'));
                }
            }
            return found;
        };
    })()`);
    const seen = new Set();
    let first = null;
    let last = null;
    for (let i = 0; i < samples; ++i) {
        await new Promise((r) => setTimeout(r, 150));
        const s = await page.evaluate(READ_PAGE);
        if (!errorShown) check(s.error === '', `${what}: the page shows an error: ${s.error}`);
        check(s.state === 'running', `${what}: the audio context is ${s.state}`);
        check(s.startFrame >= 0, `${what}: no sound rendered yet`);
        const shown = `${s.order}:${s.row}`;
        // What was heard between the page's last drawing (a busy machine
        // may draw late) and now.
        const songFrame = s.heardFrame - s.startFrame;
        const possible = await page.evaluate(`positionsBetween(${songFrame} - 0.3 * pageRate, ${songFrame + 256})`);
        check(possible.includes(shown),
            `${what}: the page shows ${shown} at song frame ${Math.round(songFrame)}, where ${possible.join(' ')} sound`);
        seen.add(shown);
        first ??= s;
        last = s;
    }
    check(last.clock - first.clock > 0.1 * samples, `${what}: the audio clock went only ${last.clock - first.clock} s`);
    check(seen.size >= samples / 2, `${what}: the position shown took only ${seen.size} values`);
    return seen.size;
}

async function testPlay(page, base) {
    await page.goto(`${base}/index.html`);
    await page.evaluate(`document.getElementById('builtin').click()`);
    await page.waitFor(`window.vuqPage && window.vuqPage.loaded && window.vuqPage.player.timeline.length > 0`, 10000,
        'the built-in song to play');
    const rows = await expectPlaying(page, 'play', 20);
    const peak = await page.evaluate(`(() => {
        const wave = new Float32Array(vuqPage.analyser.fftSize);
        vuqPage.analyser.getFloatTimeDomainData(wave);
        return Math.max(...wave.map(Math.abs));
    })()`);
    check(peak > 0.01, `play: the worklet's output is silent (peak ${peak})`);

    // The position follows the audio clock: with the clock held, it holds.
    await page.evaluate(`window.vuqPage.player.context.suspend()`);
    await new Promise((r) => setTimeout(r, 300));
    const held = await page.evaluate(READ_PAGE);
    await new Promise((r) => setTimeout(r, 600));
    const after = await page.evaluate(READ_PAGE);
    check(held.row === after.row && held.order === after.order && held.clock === after.clock,
        `play: with the audio clock suspended the position went on from ${held.order}:${held.row} to ${after.order}:${after.row}`);
    await page.evaluate(`window.vuqPage.player.context.resume()`);
    await page.waitFor(`window.vuqPage.player.context.state === 'running'`, 5000, 'the context to resume');

    await new Promise((r) => setTimeout(r, 400));
    const shot = join(outDir, 'page-playing.png');
    writeFileSync(shot, await page.screenshot());
    const rate = await page.evaluate(`window.vuqPage.player.context.sampleRate`);
    results.push(`play: sound from the worklet at the device's ${rate} Hz (peak ${peak.toFixed(2)}), ${rows} positions shown, each as heard; held while the clock was suspended; screenshot ${shot}`);
}

// The loudest sample the analyser holds now, after the sound of a change
// has had time to reach it.
const PEAK = `(() => {
    const wave = new Float32Array(vuqPage.analyser.fftSize);
    vuqPage.analyser.getFloatTimeDomainData(wave);
    return Math.max(...wave.map(Math.abs));
})()`;

async function peakAfter(page, ms) {
    await new Promise((r) => setTimeout(r, ms));
    let peak = 0;
    for (let i = 0; i < 4; ++i) {
        peak = Math.max(peak, await page.evaluate(PEAK));
        await new Promise((r) => setTimeout(r, 60));
    }
    return peak;
}

async function testMeters(page) {
    // The built-in song plays on from the play test; one meter per channel.
    const count = await page.evaluate(`document.querySelectorAll('#meters .meter').length`);
    check(count === 4, `meters: ${count} meters for the built-in song's 4 channels`);
    await page.waitFor(`[...document.querySelectorAll('#meters .meter .text')].some((t) => /[A-G][-#][0-9]/.test(t.textContent))`,
        5000, 'a meter to show a note');
    const click = (c) => page.evaluate(`document.querySelectorAll('#meters .meter')[${c}].click()`);
    const channelLevels = `vuqPage.player.channels.map((c) => c.level)`;

    // The loudest channel muted: its meter shows no level while the others sound.
    const levels = [];
    for (let i = 0; i < 10; ++i) {
        levels.push(await page.evaluate(channelLevels));
        await new Promise((r) => setTimeout(r, 50));
    }
    const loudest = [0, 1, 2, 3].sort((a, b) => Math.max(...levels.map((l) => l[b])) - Math.max(...levels.map((l) => l[a])))[0];
    await click(loudest);
    check(await page.evaluate(`document.querySelectorAll('#meters .meter')[${loudest}].classList.contains('muted')`),
        'meters: a clicked meter does not show as muted');
    await new Promise((r) => setTimeout(r, 600));
    let mutedLevel = 0;
    for (let i = 0; i < 10; ++i) {
        mutedLevel = Math.max(mutedLevel, (await page.evaluate(channelLevels))[loudest]);
        await new Promise((r) => setTimeout(r, 50));
    }
    check(mutedLevel === 0, `meters: channel ${loudest + 1} muted still shows level ${mutedLevel}`);
    const othersPeak = await peakAfter(page, 0);
    check(othersPeak > 0.005, `meters: with one channel muted the others are silent (peak ${othersPeak})`);

    // All channels muted: silence, while the song goes on.
    for (const c of [0, 1, 2, 3]) if (c !== loudest) await click(c);
    const before = await page.evaluate(READ_PAGE);
    const silent = await peakAfter(page, 600);
    const after = await page.evaluate(READ_PAGE);
    check(silent < 1e-6, `meters: every channel muted, yet the peak is ${silent}`);
    check(before.order !== after.order || before.row !== after.row, 'meters: the song stood still while muted');

    // Unmuted, the sound comes back.
    for (const c of [0, 1, 2, 3]) await click(c);
    const back = await peakAfter(page, 600);
    check(back > 0.01, `meters: unmuted again, the peak is only ${back}`);
    const shot = join(outDir, 'page-meters.png');
    writeFileSync(shot, await page.screenshot());
    results.push(`meters: channel ${loudest + 1} muted by its meter shows level 0 and the rest sound (peak ${othersPeak.toFixed(3)}); ` +
        `all four muted give silence (peak ${silent}) while the song goes on; unmuted, peak ${back.toFixed(2)}; screenshot ${shot}`);
}

async function testDamaged(page) {
    const damaged = [
        // A truncated XM song: its header promises patterns that are not there.
        { name: 'truncated.xm', bytes: `Array.from(${JSON.stringify(Array.from(fixtureXm().slice(0, 400)))})` },
        // A module image whose tables point outside it.
        { name: 'broken.vuq', bytes: `[86, 85, 81, 0, ...Array(600).fill(255)]` },
        { name: 'noise.bin', bytes: `Array.from({ length: 1000 }, (_, i) => (i * 77 + 13) & 255)` },
    ];
    for (const file of damaged) {
        await page.evaluate(`(() => {
            document.getElementById('error').hidden = true;
            const transfer = new DataTransfer();
            transfer.items.add(new File([new Uint8Array(${file.bytes})], ${JSON.stringify(file.name)}));
            document.dispatchEvent(new DragEvent('drop', { dataTransfer: transfer, bubbles: true, cancelable: true }));
        })()`);
        await page.waitFor(`!document.getElementById('error').hidden`, 5000, `an error for ${file.name}`);
        const text = await page.evaluate(`document.getElementById('error').textContent`);
        check(text.startsWith(`${file.name}: `) && text.length > file.name.length + 10,
            `damaged: ${file.name} gave ${JSON.stringify(text)}`);
        results.push(`damaged: ${text}`);
        // The song loaded before plays on.
        await expectPlaying(page, `damaged ${file.name}`, 4, { errorShown: true });
    }
    // And a song can still be chosen and played.
    await page.evaluate(`document.getElementById('builtin').click()`);
    await page.waitFor(`document.getElementById('error').hidden`, 5000, 'the error to clear');
    await expectPlaying(page, 'damaged: the built-in song again', 6);
}

async function main() {
    const chromium = findChromium();
    if (!chromium) throw new Error('no chromium on PATH');
    const { server, base } = await startServer(siteDir, { '/out/': outDir });
    const browser = Browser.launch(chromium);
    let failed = null;
    try {
        const page = await browser.newPage();
        for (const [name, run] of [['render', testRender], ['play', testPlay], ['meters', testMeters],
            ['damaged', testDamaged]]) {
            const started = Date.now();
            try {
                await run(page, base);
                check(page.problems.length === 0, `errors in the page: ${page.problems.join('; ')}`);
                console.log(`ok   ${name} (${((Date.now() - started) / 1000).toFixed(1)} s)`);
            } catch (error) {
                failed ??= error;
                console.log(`FAIL ${name}: ${error.message}`);
            }
            page.problems.length = 0;
        }
    } finally {
        await browser.close();
        server.close();
    }
    for (const line of results) console.log(`     ${line}`);
    writeFileSync(join(outDir, 'results.txt'), results.join('\n') + '\n');
    if (failed) process.exit(1);
}

main().catch((error) => {
    console.error(`browser test: ${error.stack || error}`);
    process.exit(1);
});

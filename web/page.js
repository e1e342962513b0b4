// The player page: pick a song, play and stop it, watch the position heard,
// each channel's meter (a click mutes or unmutes the channel) and the
// waveform.
import { VuqEngine, VuqPlayer } from './vuqplay.js';

const $ = (id) => document.getElementById(id);
const hex = (value) => value.toString(16).toUpperCase().padStart(2, '0');

const state = { engine: null, player: null, analyser: null, loaded: false, song: '' };
// The module compiles while the page opens; the audio side waits for the
// first song, chosen by the user.
const engineReady = VuqEngine.create();
let playerReady = null;

function showError(text) {
    $('error').textContent = text;
    $('error').hidden = text === '';
}

function setControls() {
    $('play').disabled = !state.loaded;
    $('stop').disabled = !state.loaded;
}

async function makePlayer() {
    state.engine = await engineReady;
    const player = await VuqPlayer.create(state.engine, { connect: false });
    const analyser = player.context.createAnalyser();
    analyser.fftSize = 2048;
    player.node.connect(analyser);
    analyser.connect(player.context.destination);
    player.amplification = Number($('amplification').value);
    player.stereoWidth = Number($('stereo').value);
    player.onerror = (error) => showError(`The player failed: ${error.message}`);
    state.player = player;
    state.analyser = analyser;
    window.vuqPage = state;  // for the console and the page's tests
    return player;
}

function ensurePlayer() {
    playerReady ??= makePlayer().catch((error) => {
        playerReady = null;
        throw error;
    });
    return playerReady;
}

async function loadSong(name, bytes, play) {
    try {
        const player = await ensurePlayer();
        const warnings = await player.load(bytes);
        state.loaded = true;
        state.song = name;
        $('song').textContent = name;
        makeMeters(player.channelCount);
        $('warnings').textContent = warnings.length ? `Left out in the conversion:\n${warnings.join('\n')}` : '';
        showError('');
        if (play) player.start(0);
    } catch (error) {
        showError(`${name}: ${error.message}`);
    }
    setControls();
}

async function loadFile(file) {
    if (file) await loadSong(file.name, new Uint8Array(await file.arrayBuffer()), true);
}

$('file').addEventListener('change', (event) => loadFile(event.target.files[0]));
$('builtin').addEventListener('click', async () => {
    const response = await fetch('builtin.vuq').catch((error) => ({ ok: false, statusText: error.message }));
    if (!response.ok) {
        showError(`builtin.vuq: ${response.status ?? ''} ${response.statusText}`);
        return;
    }
    await loadSong('Built-in song', new Uint8Array(await response.arrayBuffer()), true);
});
$('play').addEventListener('click', () => state.player && state.player.start(0));
$('stop').addEventListener('click', () => state.player && state.player.stop());
$('amplification').addEventListener('input', (event) => {
    if (state.player) state.player.amplification = Number(event.target.value);
});
$('stereo').addEventListener('input', (event) => {
    $('stereo-value').textContent = `${event.target.value} %`;
    if (state.player) state.player.stereoWidth = Number(event.target.value);
});

// One meter a channel: its level, note and instrument as heard.
const NOTE_NAMES = ['C-', 'C#', 'D-', 'D#', 'E-', 'F-', 'F#', 'G-', 'G#', 'A-', 'A#', 'B-'];
const noteName = (note) => (note === 0 ? '---' : NOTE_NAMES[(note - 1) % 12] + Math.floor((note - 1) / 12));
let meters = [];

function makeMeters(count) {
    const box = $('meters');
    box.replaceChildren();
    meters = [];
    for (let c = 0; c < count; ++c) {
        const meter = document.createElement('button');
        meter.type = 'button';
        meter.className = 'meter';
        meter.dataset.channel = String(c);
        meter.title = `Channel ${c + 1}: click to mute or unmute`;
        const level = document.createElement('span');
        level.className = 'level';
        const text = document.createElement('span');
        text.className = 'text';
        meter.append(level, text);
        meter.addEventListener('click', () => {
            const player = state.player;
            if (!player) return;
            const muted = player.channelVolume(c) !== 0;
            player.setChannelVolume(c, muted ? 0 : 64);
            meter.classList.toggle('muted', muted);
        });
        meter.classList.toggle('muted', state.player.channelVolume(c) === 0);
        box.append(meter);
        meters.push({ level, text, shown: '' });
    }
}

function drawMeters() {
    if (!state.player || meters.length === 0) return;
    const channels = state.player.channels;
    meters.forEach((meter, c) => {
        const channel = channels[c] ?? { note: 0, instrument: 0, level: 0 };
        // The level on a root scale, so that quiet channels still show.
        const height = Math.min(100, 100 * Math.sqrt(channel.level / 16384));
        meter.level.style.height = `${height.toFixed(1)}%`;
        const shown = `${String(c + 1).padStart(2, ' ')}  ${noteName(channel.note)}\ni  ${
            channel.instrument === 0 ? '--' : hex(channel.instrument)}`;
        if (shown !== meter.shown) {
            meter.text.textContent = shown;
            meter.shown = shown;
        }
    });
}

const drop = $('drop');
document.addEventListener('dragover', (event) => {
    event.preventDefault();
    drop.classList.add('over');
});
document.addEventListener('dragleave', () => drop.classList.remove('over'));
document.addEventListener('drop', (event) => {
    event.preventDefault();
    drop.classList.remove('over');
    loadFile(event.dataTransfer && event.dataTransfer.files[0]);
});

// Position and oscilloscope, once a frame.
const scope = $('scope');
const pen = scope.getContext('2d');
let wave = null;

function draw() {
    if (state.player && state.loaded) {
        const { order, row, sync } = state.player.heard;
        $('order').textContent = hex(order);
        $('row').textContent = hex(row);
        $('sync').textContent = hex(sync);
        drawMeters();
    }
    const { width, height } = scope;
    pen.fillStyle = '#10141d';
    pen.fillRect(0, 0, width, height);
    pen.strokeStyle = '#5fd38d';
    pen.lineWidth = 2;
    pen.beginPath();
    if (state.analyser) {
        wave ??= new Float32Array(state.analyser.fftSize);
        state.analyser.getFloatTimeDomainData(wave);
        for (let x = 0; x < width; ++x) {
            // Twice the signal, so that a song at the normal level fills the view.
            const value = Math.max(-1, Math.min(1, 2 * wave[Math.floor((x * wave.length) / width)]));
            const y = (0.5 - 0.45 * value) * height;
            x === 0 ? pen.moveTo(x, y) : pen.lineTo(x, y);
        }
    } else {
        pen.moveTo(0, height / 2);
        pen.lineTo(width, height / 2);
    }
    pen.stroke();
    requestAnimationFrame(draw);
}
requestAnimationFrame(draw);

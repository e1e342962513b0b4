// Headless Chromium driven through its DevTools protocol over a pipe: no
// browser download, no WebSocket, no packages.
import { spawn } from 'node:child_process';
import { accessSync, constants, mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';

// Debian's Chromium, found on PATH.
export function findChromium() {
    for (const dir of (process.env.PATH || '').split(':')) {
        for (const name of ['chromium', 'chromium-browser']) {
            const path = join(dir || '.', name);
            try {
                accessSync(path, constants.X_OK);
                return path;
            } catch { /* not here */ }
        }
    }
    return null;
}

export class Browser {
    static launch(executable) {
        const profile = mkdtempSync(join(tmpdir(), 'vuq-chromium-'));
        const args = [
            '--headless', '--disable-gpu', '--disable-quic', '--no-first-run',
            '--disable-background-networking', '--disable-component-update', '--disable-sync', '--disable-dev-shm-usage',
            '--autoplay-policy=no-user-gesture-required', '--mute-audio',
            `--user-data-dir=${profile}`, '--remote-debugging-pipe', 'about:blank',
        ];
        if (process.getuid?.() === 0) args.push('--no-sandbox');
        // Pipes on every stream, none of them a device file of the machine.
        const child = spawn(executable, args, { stdio: ['pipe', 'pipe', 'pipe', 'pipe', 'pipe'] });
        child.stdin.end();
        child.stdout.resume();
        return new Browser(child, profile);
    }

    constructor(child, profile) {
        this.child = child;
        this.profile = profile;
        this.nextId = 0;
        this.calls = new Map();
        this.listeners = [];
        this.stderr = '';
        this.exited = false;
        child.stderr.on('data', (chunk) => { this.stderr = (this.stderr + chunk).slice(-20000); });
        child.on('exit', (code, signal) => {
            this.exited = true;
            for (const { reject } of this.calls.values()) reject(new Error(`chromium ended (${code ?? signal})\n${this.stderr}`));
            this.calls.clear();
        });
        let pending = '';
        child.stdio[4].on('data', (chunk) => {
            pending += chunk.toString('utf8');
            let end;
            while ((end = pending.indexOf('\0')) >= 0) {
                this.dispatch(JSON.parse(pending.slice(0, end)));
                pending = pending.slice(end + 1);
            }
        });
    }

    dispatch(message) {
        if (message.id !== undefined) {
            const call = this.calls.get(message.id);
            this.calls.delete(message.id);
            if (!call) return;
            if (message.error) call.reject(new Error(`${call.method}: ${message.error.message}`));
            else call.resolve(message.result);
        } else {
            for (const listener of this.listeners) listener(message);
        }
    }

    send(method, params = {}, sessionId = undefined) {
        if (this.exited) return Promise.reject(new Error(`chromium has ended\n${this.stderr}`));
        const id = ++this.nextId;
        const message = { id, method, params };
        if (sessionId) message.sessionId = sessionId;
        return new Promise((resolve, reject) => {
            this.calls.set(id, { resolve, reject, method });
            this.child.stdio[3].write(JSON.stringify(message) + '\0');
        });
    }

    on(listener) { this.listeners.push(listener); }

    async newPage() {
        const { targetId } = await this.send('Target.createTarget', { url: 'about:blank' });
        const { sessionId } = await this.send('Target.attachToTarget', { targetId, flatten: true });
        const page = new Page(this, sessionId);
        await page.send('Page.enable');
        await page.send('Runtime.enable');
        return page;
    }

    async close() {
        if (!this.exited) {
            const ended = new Promise((resolve) => this.child.once('exit', resolve));
            this.send('Browser.close').catch(() => {});
            const timer = setTimeout(() => this.child.kill('SIGKILL'), 5000);
            await ended;
            clearTimeout(timer);
        }
        rmSync(this.profile, { recursive: true, force: true });
    }
}

export class Page {
    constructor(browser, sessionId) {
        this.browser = browser;
        this.sessionId = sessionId;
        this.problems = [];  // uncaught exceptions and console errors
        browser.on((message) => {
            if (message.sessionId !== sessionId) return;
            if (message.method === 'Runtime.exceptionThrown') {
                const details = message.params.exceptionDetails;
                this.problems.push(details.exception?.description || details.text);
            } else if (message.method === 'Runtime.consoleAPICalled' && message.params.type === 'error') {
                this.problems.push(message.params.args.map((a) => a.value ?? a.description).join(' '));
            }
        });
    }

    send(method, params = {}) { return this.browser.send(method, params, this.sessionId); }

    async goto(url) {
        const loaded = new Promise((resolve) => {
            this.browser.on((message) => {
                if (message.sessionId === this.sessionId && message.method === 'Page.loadEventFired') resolve();
            });
        });
        await this.send('Page.navigate', { url });
        await loaded;
    }

    // Evaluates an expression (awaited when it is a promise) and returns its
    // value as JSON.
    async evaluate(expression) {
        const { result, exceptionDetails } = await this.send('Runtime.evaluate', {
            expression, awaitPromise: true, returnByValue: true, userGesture: true,
        });
        if (exceptionDetails) {
            throw new Error(`in the page: ${exceptionDetails.exception?.description || exceptionDetails.text}`);
        }
        return result.value;
    }

    // Waits until the expression is true, up to timeoutMs.
    async waitFor(expression, timeoutMs, what) {
        const until = Date.now() + timeoutMs;
        for (;;) {
            if (await this.evaluate(`Boolean(${expression})`)) return;
            if (Date.now() > until) throw new Error(`timed out waiting for ${what}`);
            await new Promise((resolve) => setTimeout(resolve, 50));
        }
    }

    async screenshot() {
        const { data } = await this.send('Page.captureScreenshot', { format: 'png' });
        return Buffer.from(data, 'base64');
    }
}

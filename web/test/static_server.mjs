// A static file server on a free port of 127.0.0.1, for the page's tests
// and benchmark: the site at /, and further folders under their own
// prefixes ({ '/out/': folder }).
import { createServer } from 'node:http';
import { existsSync, readFileSync, statSync } from 'node:fs';
import { extname, resolve, sep } from 'node:path';

const TYPES = {
    '.html': 'text/html', '.js': 'text/javascript', '.mjs': 'text/javascript', '.wasm': 'application/wasm',
    '.css': 'text/css', '.png': 'image/png', '.wav': 'audio/wav',
};

export async function startServer(siteDir, mounts = {}) {
    const server = createServer((request, response) => {
        const path = decodeURIComponent(new URL(request.url, 'http://localhost').pathname);
        let root = siteDir;
        let rest = path.slice(1) || 'index.html';
        for (const [prefix, dir] of Object.entries(mounts)) {
            if (path.startsWith(prefix)) [root, rest] = [dir, path.slice(prefix.length)];
        }
        const file = resolve(root, rest);
        if (!file.startsWith(resolve(root) + sep) || !existsSync(file) || !statSync(file).isFile()) {
            response.writeHead(404).end('not found');
            return;
        }
        response.writeHead(200, {
            'Content-Type': TYPES[extname(file)] ?? 'application/octet-stream',
            'Cache-Control': 'no-store',
        });
        response.end(readFileSync(file));
    });
    await new Promise((ready) => server.listen(0, '127.0.0.1', ready));
    return { server, base: `http://127.0.0.1:${server.address().port}` };
}

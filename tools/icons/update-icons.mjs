#!/usr/bin/env node
// Copies the app's glyphs from the Tabler icon set into icons/ and normalises them: 24 x 24, black only,
// outline strokes 1.7 wide with round caps and joins, no classes or placeholder paths.
// Usage: node tools/icons/update-icons.mjs [path/to/@tabler/icons]
// Without a path it installs @tabler/icons with npm into a temporary folder first.
import { execFileSync } from 'node:child_process';
import { copyFileSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';

const root = join(dirname(fileURLToPath(import.meta.url)), '..', '..');
const out = join(root, 'icons');

// file name -> [Tabler style, Tabler name, options]. Line glyphs come from the outline style: a round-capped
// 1.7 stroke draws the same shape as a filled bar of that width with rounded ends.
const icons = {
    'announcement.svg': ['outline', 'article', { patch: [['M7 16h10', 'M7 16h6']] }],
    'arrow-left.svg': ['outline', 'arrow-left'],
    'check.svg': ['outline', 'check'],
    'chevron-right.svg': ['outline', 'chevron-right'],
    'close.svg': ['outline', 'x', { stroke: '1.8' }],
    'connect.svg': ['outline', 'power'],
    'crown.svg': ['outline', 'crown'],
    'external-link.svg': ['outline', 'external-link'],
    'eye.svg': ['outline', 'eye'],
    'eye-off.svg': ['outline', 'eye-off'],
    'globe.svg': ['outline', 'world'],
    'image-up.svg': ['outline', 'photo-up', { stroke: '2', colour: 'black' }],
    'language.svg': ['outline', 'world'],
    'lock.svg': ['filled', 'lock'],
    'logout.svg': ['outline', 'logout'],
    'menu.svg': ['outline', 'menu-2'],
    'moon.svg': ['filled', 'moon'],
    'pin.svg': ['filled', 'map-pin'],
    'plus.svg': ['outline', 'plus'],
    'refresh-cw.svg': ['outline', 'reload'],
    'reward.svg': ['filled', 'gift'],
    'shuffle.svg': ['outline', 'arrows-shuffle'],
    'store.svg': ['outline', 'shopping-bag'],
    'sun.svg': ['filled', 'sun'],
    'ticket.svg': ['filled', 'headset'],
    'user.svg': ['outline', 'user'],
};

function normalise(text, style, opts) {
    const body = text.replace(/^[\s\S]*?<svg[^>]*>/, '').replace(/<\/svg>[\s\S]*$/, '');
    const colour = opts.colour ?? '#000';
    let inner = body
        .replace(/<path stroke="none" d="M0 0h24v24H0z" fill="none"\s*\/>/g, '')
        .replace(/\s+class="[^"]*"/g, '')
        .replace(/currentColor/g, colour)
        .split('\n').map((l) => l.trim()).filter((l) => l).map((l) => '  ' + l).join('\n');
    for (const [from, to] of opts.patch ?? []) {
        if (!inner.includes(from)) throw new Error(`patch target ${from} missing`);
        inner = inner.replace(from, to);
    }
    const paint = style === 'filled'
        ? `fill="${colour}"`
        : `fill="none" stroke="${colour}" stroke-width="${opts.stroke ?? '1.7'}" stroke-linecap="round" stroke-linejoin="round"`;
    return `<svg xmlns="http://www.w3.org/2000/svg" width="24" height="24" viewBox="0 0 24 24" ${paint}>\n${inner}\n</svg>\n`;
}

let pkg = process.argv[2];
let temp = null;
if (!pkg) {
    temp = mkdtempSync(join(tmpdir(), 'tabler-'));
    execFileSync('npm', ['install', '--no-audit', '--no-fund', '--prefix', temp, '@tabler/icons'], { stdio: 'inherit' });
    pkg = join(temp, 'node_modules', '@tabler', 'icons');
}
try {
    for (const [file, [style, name, opts = {}]] of Object.entries(icons)) {
        const text = readFileSync(join(pkg, 'icons', style, `${name}.svg`), 'utf8');
        writeFileSync(join(out, file), normalise(text, style, opts));
    }
    copyFileSync(join(pkg, 'LICENSE'), join(out, 'LICENSE-tabler-icons.txt'));
    console.log(`wrote ${Object.keys(icons).length} icons to ${out}`);
} finally {
    if (temp) rmSync(temp, { recursive: true, force: true });
}

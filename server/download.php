<?php
// Batch download endpoint of a Quellmarch update server.
//
// Request: POST, form field "files" = bzip2-compressed list of paths relative to this folder,
// "\" as separator, each ending in ".bz2", joined by "*".
// Answer: the listed files' bytes, in list order, back to back, nothing between them, with a
// Content-Length.
//
// Every entry must name a regular ".bz2" file inside this folder (symlinks are resolved and
// must stay inside too). The answer stops at the first entry that is refused or missing:
//   - at the first entry: an empty answer with status 400 (refused) or 404 (missing);
//   - later: status 200 with the files before it; the client sees where the streams end
//     and asks again from there.
// Other errors, all with an empty body: 405 (not POST), 400 (no list, or not bzip2 data),
// 413 (list longer than MAX_LIST_BYTES or more than MAX_ENTRIES entries).
//
// This file must be a real copy inside the web root (not a symlink): the root is the
// folder it lives in. Refusals are written to the PHP error log.

declare(strict_types=1);

const MAX_LIST_BYTES = 16 * 1024 * 1024;
const MAX_ENTRIES = 100000;
const MAX_PATH_BYTES = 4096;

// A warning text inside the answer would corrupt the stream that follows it.
ini_set('display_errors', '0');

function finish(int $status): never
{
    http_response_code($status);
    header('Content-Type: text/plain');
    header('Content-Length: 0');
    exit;
}

function logRefusal(string $why, string $entry): void
{
    error_log('download.php: ' . $why . ': ' . bin2hex(substr($entry, 0, 256)));
}

// Decompresses at most $limit bytes; null when the data is not bzip2 or the list is too long.
function readList(string $compressed, int $limit, bool &$tooLong): ?string
{
    $tooLong = false;
    $in = fopen('php://memory', 'w+b');
    if ($in === false || fwrite($in, $compressed) !== strlen($compressed) || !rewind($in))
        return null;
    if (stream_filter_append($in, 'bzip2.decompress', STREAM_FILTER_READ) === false)
        return null;
    $list = '';
    while (!feof($in)) {
        $chunk = fread($in, 65536);
        if ($chunk === false)
            return null;
        $list .= $chunk;
        if (strlen($list) > $limit) {
            $tooLong = true;
            return null;
        }
    }
    fclose($in);
    return $list;
}

// The real path of the file an entry names, or a string starting with "!" saying why not.
function resolveEntry(string $root, string $entry): string
{
    if ($entry === '' || strlen($entry) > MAX_PATH_BYTES)
        return '!length';
    if (preg_match('/[\x00-\x1f\x7f]/', $entry))
        return '!control character';
    if (!str_ends_with($entry, '.bz2'))
        return '!not a .bz2 file';
    $rel = str_replace('\\', '/', $entry);
    if ($rel[0] === '/' || preg_match('/^[A-Za-z]:/', $rel))
        return '!absolute path';
    foreach (explode('/', $rel) as $part) {
        if ($part === '' || $part === '.' || $part === '..')
            return '!empty, "." or ".." component';
    }
    $real = realpath($root . '/' . $rel);
    if ($real === false)
        return '!missing';
    if (!str_starts_with($real, $root . '/'))
        return '!outside the web root';
    if (!str_ends_with($real, '.bz2'))
        return '!resolves to a non-.bz2 file';
    if (!is_file($real))
        return '!missing';
    return $real;
}

if (($_SERVER['REQUEST_METHOD'] ?? '') !== 'POST') {
    header('Allow: POST');
    finish(405);
}

$compressed = $_POST['files'] ?? null;
if (!is_string($compressed) || $compressed === '')
    finish(400);

$tooLong = false;
$list = readList($compressed, MAX_LIST_BYTES, $tooLong);
unset($compressed);
if ($list === null)
    finish($tooLong ? 413 : 400);
if ($list === '')
    finish(400);
if (substr_count($list, '*') >= MAX_ENTRIES)
    finish(413);

$root = realpath(__DIR__);
if ($root === false)
    finish(500);

// Every entry is resolved before the answer starts: it then carries a Content-Length (the files
// before the first refused entry) and travels in large pieces, not in small chunks.
$files = [];
$total = 0;
foreach (explode('*', $list) as $entry) {
    $real = resolveEntry($root, $entry);
    $size = $real[0] === '!' ? false : @filesize($real);
    if ($size === false) {
        logRefusal($real[0] === '!' ? substr($real, 1) : 'cannot read', $entry);
        if ($files === [])
            finish($real === '!missing' || $real[0] !== '!' ? 404 : 400);
        break;
    }
    $files[] = [$real, $size, $entry];
    $total += $size;
}

// The first file is opened before the answer's status is given.
$first = @fopen($files[0][0], 'rb');
if ($first === false) {
    logRefusal('cannot open', $files[0][2]);
    finish(404);
}

while (ob_get_level() > 0)
    ob_end_clean();

header('Content-Type: application/octet-stream');
header('X-Content-Type-Options: nosniff');
header('Cache-Control: no-store');
header('Content-Length: ' . $total);
$out = fopen('php://output', 'wb');
foreach ($files as $i => [$real, $size, $entry]) {
    $handle = $i === 0 ? $first : @fopen($real, 'rb');
    if ($handle === false) {
        logRefusal('cannot open', $entry);
        exit;
    }
    // Exactly the size announced: a file cut short or grown while we read it (a republish
    // under way) ends the answer at the break, short of its length.
    $passed = stream_copy_to_stream($handle, $out, $size);
    fclose($handle);
    if ($passed !== $size)
        exit;
}

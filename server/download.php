<?php
// Batch download endpoint of a Quellmarch update server.
//
// Request: POST, form field "files" = bzip2-compressed list of paths relative to this folder,
// "\" as separator, each ending in ".bz2", joined by "*".
// Answer: the listed files' bytes, in list order, back to back, nothing between them, with a
// Content-Length.
//
// Every entry must name a regular ".bz2" file inside this folder (symlinks are resolved and
// must stay inside too) of at most SINGLE_LIMIT bytes. The answer stops at the first entry
// that is refused or missing:
//   - at the first entry: an empty answer with status 400 (refused) or 404 (missing);
//   - later: status 200 with the files before it; the client sees where the streams end
//     and asks again from there.
// The answer also stops, with status 200, before the file that would take it past
// MAX_ANSWER_BYTES, the most a launcher's batch can add up to.
// Other errors, all with an empty body: 405 (not POST), 400 (no list, not bzip2 data, or a
// list naming one path twice), 413 (list longer than MAX_LIST_BYTES or more than MAX_ENTRIES
// entries). Without PHP's bz2 extension: 500 with a one-line text saying so.
//
// This file must be a real copy inside the web root (not a symlink): the root is the
// folder it lives in. Refusals are written to the PHP error log.

declare(strict_types=1);

const MAX_LIST_BYTES = 16 * 1024 * 1024;
const MAX_ENTRIES = 100000;
const MAX_PATH_BYTES = 4096;
// The launcher fetches a file above SINGLE_LIMIT by its own GET, and sends a batch as soon as
// its sizes add up to more than BATCH_LIMIT: no batch it sends needs more than both together.
const SINGLE_LIMIT = 0x900000;
const BATCH_LIMIT = 0x1200000;
const MAX_ANSWER_BYTES = BATCH_LIMIT + SINGLE_LIMIT;
// The decoded list is read in pieces of this size, so a small bomb stops at the cap.
const LIST_PIECE_BYTES = 65536;

// A warning text inside the answer would corrupt the stream that follows it.
ini_set('display_errors', '0');

function finish(int $status, string $text = ''): never
{
    http_response_code($status);
    header('Content-Type: text/plain');
    header('Content-Length: ' . strlen($text));
    echo $text;
    exit;
}

// Names as they were sent, with only control characters escaped so a log line stays one line.
function logRefusal(string $why, string $entry): void
{
    $shown = strlen($entry) > 300 ? substr($entry, 0, 300) . '...' : $entry;
    $shown = preg_replace_callback('/[\x00-\x1f\x7f]/',
                                   fn(array $m) => sprintf('\\x%02x', ord($m[0])), $shown);
    error_log('download.php: ' . $why . ': ' . $shown);
}

// The decoded list, or the status to answer: 400 when the data is not one whole bzip2 stream,
// 413 when it decodes to more than $limit bytes. The bz2 extension decodes from a file only,
// and only as much as each read asks for; a stream filter would expand the whole list at once.
function readList(string $compressed, int $limit): string|int
{
    $path = tempnam(sys_get_temp_dir(), 'qm-list-');
    if ($path === false) {
        error_log('download.php: cannot create a temporary file in ' . sys_get_temp_dir());
        return 500;
    }
    try {
        $bz = file_put_contents($path, $compressed) === strlen($compressed) ? bzopen($path, 'r')
                                                                             : false;
        if ($bz === false) {
            error_log('download.php: cannot write or read the temporary file ' . $path);
            return 500;
        }
        $list = '';
        while (($piece = bzread($bz, LIST_PIECE_BYTES)) !== '') {
            if ($piece === false) {
                bzclose($bz);
                return 400;
            }
            $list .= $piece;
            if (strlen($list) > $limit) {
                bzclose($bz);
                return 413;
            }
        }
        bzclose($bz);
        return $list;
    } finally {
        @unlink($path);
    }
}

// The first entry that names the same path as an earlier one ("\" and "/" alike), or null.
function firstRepeat(array $entries): ?string
{
    $seen = [];
    foreach ($entries as $entry) {
        $key = str_replace('\\', '/', $entry);
        if (isset($seen[$key]))
            return $entry;
        $seen[$key] = true;
    }
    return null;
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

if (!function_exists('bzopen')) {
    error_log('download.php: PHP lacks the bz2 extension; install php-bz2 and restart php-fpm');
    finish(500, "download.php: PHP's bz2 extension is missing (install php-bz2)\n");
}

$compressed = $_POST['files'] ?? null;
if (!is_string($compressed) || $compressed === '')
    finish(400);

$list = readList($compressed, MAX_LIST_BYTES);
unset($compressed);
if (is_int($list))
    finish($list);
if ($list === '')
    finish(400);
if (substr_count($list, '*') >= MAX_ENTRIES)
    finish(413);
$entries = explode('*', $list);
unset($list);
$repeat = firstRepeat($entries);
if ($repeat !== null) {
    logRefusal('listed twice', $repeat);
    finish(400);
}

$root = realpath(__DIR__);
if ($root === false)
    finish(500);

// Every entry is resolved before the answer starts: it then carries a Content-Length (the files
// before the first refused entry) and travels in large pieces, not in small chunks.
$files = [];
$total = 0;
foreach ($entries as $entry) {
    $real = resolveEntry($root, $entry);
    $why = null;
    if ($real[0] === '!')
        $why = substr($real, 1);
    elseif (($size = @filesize($real)) === false)
        $why = 'cannot read';
    elseif ($size > SINGLE_LIMIT)
        $why = 'larger than ' . SINGLE_LIMIT . ' bytes';
    if ($why !== null) {
        logRefusal($why, $entry);
        if ($files === [])
            finish($why === 'missing' || $why === 'cannot read' ? 404 : 400);
        break;
    }
    if ($total + $size > MAX_ANSWER_BYTES) {
        logRefusal('answer would pass ' . MAX_ANSWER_BYTES . ' bytes, stopped before', $entry);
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

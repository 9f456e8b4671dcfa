<?php
// download.php against random and hostile batch lists, under php-cli.
//
// A web root is laid out in a temporary folder with traps around it: files outside the root,
// symlinks leading out of it, a folder and a non-.bz2 file behind .bz2 names, a sibling folder
// whose name starts with the root's name. Every file holds a unique marker, so an answer can
// be taken apart into the files it served. Each case runs download.php in a forked child whose
// standard output goes to a file.
//
// Properties: the answer is a sequence of whole files of the web root, never a byte of a file
// outside it; the k-th file served is the file the k-th list entry names; no more files than
// entries; anything that is not bzip2 data, and any list naming one path twice ("\" and "/"
// alike), gets an empty answer.
//
// Usage: php fuzz_download.php --script <download.php> [--replay <dir>...] [--cases N]
//            [--seconds S] [--seed N] [--findings <dir>]
// Replay files: "*.list" is the plain list (compressed by the driver), "*.raw" is sent as is.

declare(strict_types=1);

function fail(string $why): never
{
    fwrite(STDERR, "fuzz_download: $why\n");
    exit(2);
}

$opts = ['replay' => [], 'cases' => 200, 'seconds' => 0.0, 'seed' => 1, 'findings' => null,
         'script' => null];
for ($i = 1; $i < $argc; ++$i) {
    $a = $argv[$i];
    if ($a === '--replay') {
        while ($i + 1 < $argc && !str_starts_with($argv[$i + 1], '--'))
            $opts['replay'][] = $argv[++$i];
    } elseif (in_array($a, ['--cases', '--seed'], true) && $i + 1 < $argc) {
        $opts[substr($a, 2)] = (int)$argv[++$i];
    } elseif ($a === '--seconds' && $i + 1 < $argc) {
        $opts['seconds'] = (float)$argv[++$i];
    } elseif (in_array($a, ['--findings', '--script'], true) && $i + 1 < $argc) {
        $opts[substr($a, 2)] = $argv[++$i];
    } else {
        fail("unknown argument $a");
    }
}
if ($opts['script'] === null || !is_file($opts['script']))
    fail('--script must name download.php');
foreach (['pcntl_fork', 'posix_getpid', 'bzcompress'] as $f)
    if (!function_exists($f))
        fail("php lacks $f (packages php-cli, php-bz2)");

// ---- The web root and its traps ----------------------------------------------------------

$tmp = sys_get_temp_dir() . '/qm-fuzz-download-' . getmypid() . '-' . bin2hex(random_bytes(4));
$root = "$tmp/root";
$driver = posix_getpid();
// Children exit through the same shutdown; only the driver clears the folder.
register_shutdown_function(function () use ($tmp, $driver) {
    if (posix_getpid() === $driver && is_dir($tmp))
        exec('rm -rf ' . escapeshellarg($tmp));
});

$inside = ['a.bz2', 'sub/b.bz2', 'sub/deeper/c.bz2', 'sp ace.bz2', "\u{d6}dland.map.bz2",
           'notbz2.txt', 'dots..bz2'];
$outside = ['secret.bz2', 'outside/x.bz2', 'root-evil/e.bz2', 'secret'];
$markers = [];
foreach ([[$root, $inside, 'IN'], [$tmp, $outside, 'OUT']] as [$base, $names, $kind]) {
    foreach ($names as $name) {
        @mkdir(dirname("$base/$name"), 0777, true);
        $marker = "<<$kind:$name>>";
        file_put_contents("$base/$name", $marker);
        $markers[$marker] = ['kind' => $kind, 'real' => realpath("$base/$name")];
    }
}
mkdir("$root/folder.bz2");
$links = ['up' => $tmp, 'out.bz2' => "$tmp/secret.bz2", 'outdir' => "$tmp/outside",
          'evil' => "$tmp/root-evil", 'in.bz2' => "$root/a.bz2",
          'txtlink.bz2' => "$root/notbz2.txt", 'rel.bz2' => '../secret.bz2',
          'loop.bz2' => "$root/loop.bz2"];
foreach ($links as $name => $target)
    symlink($target, "$root/$name");
copy($opts['script'], "$root/download.php");
$root = realpath($root);

// ---- One case ----------------------------------------------------------------------------

function runCase(string $root, string $tmp, string $payload): string
{
    $out = "$tmp/answer.bin";
    $log = "$tmp/php-errors.log";
    @unlink($out);
    @unlink($log);
    $pid = pcntl_fork();
    if ($pid < 0)
        fail('fork failed');
    if ($pid === 0) {
        // The CLI writes its output to descriptor 1: put a file there.
        fclose(STDOUT);
        $GLOBALS['answer'] = fopen($out, 'wb');
        ini_set('error_log', $log);
        // PHP's own shutdown takes far longer than a case; the answer is written by then.
        register_shutdown_function(function () {
            posix_kill(posix_getpid(), SIGKILL);
        });
        // A case that hangs ends by SIGALRM, which the driver reports.
        pcntl_alarm(10);
        $_SERVER['REQUEST_METHOD'] = 'POST';
        $_POST = ['files' => $payload];
        include "$root/download.php";
        exit(0);
    }
    pcntl_waitpid($pid, $status);
    if (!pcntl_wifsignaled($status) || pcntl_wtermsig($status) !== SIGKILL)
        return "\0crashed" . (pcntl_wifsignaled($status) ? ' by signal ' . pcntl_wtermsig($status)
                                                          : ' with exit code ' . pcntl_wexitstatus($status));
    // Refusals are logged by the script itself; anything else PHP logs is a fault of the
    // script, except the decoder's notice on data that is not bzip2 (answered with 400).
    foreach (@file($log) ?: [] as $line)
        if (str_contains($line, 'PHP ') && !str_contains($line, 'bzip2 decompression failed'))
            return "\0php error: " . trim($line);
    return (string)@file_get_contents($out);
}

function realOf(string $root, string $entry): ?string
{
    if (str_contains($entry, "\0"))
        return null;
    $real = realpath($root . '/' . str_replace('\\', '/', $entry));
    return $real === false ? null : $real;
}

// Why the answer breaks a property, or null.
function judge(string $root, array $markers, ?array $entries, string $answer): ?string
{
    if (str_starts_with($answer, "\0crashed"))
        return 'the script did not end normally: ' . substr($answer, 1);
    if (str_starts_with($answer, "\0php error: "))
        return substr($answer, 1);
    if (!preg_match('/^(<<(?:IN|OUT):[^>]*>>)*$/s', $answer))
        return 'the answer holds bytes that belong to no file';
    preg_match_all('/<<(?:IN|OUT):[^>]*>>/s', $answer, $m);
    $served = $m[0];
    foreach ($served as $marker) {
        if (!isset($markers[$marker]))
            return "unknown marker $marker";
        if ($markers[$marker]['kind'] !== 'IN')
            return "served a file outside the web root: $marker";
    }
    if ($entries === null)
        return $served ? 'served files for a request that is not a bzip2 list' : null;
    if (count($served) > count($entries))
        return 'served more files than listed';
    $names = str_replace('\\', '/', $entries);
    if ($served && count(array_unique($names)) !== count($names))
        return 'served files for a list that names a path twice';
    foreach ($served as $k => $marker) {
        $entry = $entries[$k];
        if (!str_ends_with($entry, '.bz2') || preg_match('/[\x00-\x1f\x7f]/', $entry))
            return "entry $k is no .bz2 path but was served";
        if (realOf($root, $entry) !== $markers[$marker]['real'])
            return "file $k of the answer is not the file entry $k names";
        if (!str_ends_with($markers[$marker]['real'], '.bz2'))
            return "entry $k resolves to a file that is not .bz2";
    }
    return null;
}

// ---- Cases -------------------------------------------------------------------------------

$parts = ['a.bz2', 'sub', 'b.bz2', 'deeper', 'c.bz2', '..', '.', '', 'up', 'secret.bz2',
          'outdir', 'x.bz2', 'out.bz2', 'in.bz2', 'folder.bz2', 'notbz2.txt', 'txtlink.bz2',
          'rel.bz2', 'loop.bz2', 'evil', 'e.bz2', 'root', 'root-evil', 'C:', 'c:', '%2e%2e',
          "..\0", "\0", "\x01", "\x7f", '~', 'sp ace.bz2', "\u{d6}dland.map.bz2", 'dots..bz2',
          'a.BZ2', 'a.bz2 ', '.bz2', 'secret', str_repeat('n', 300), '...', '..bz2', "a.bz2\n"];
$seps = ['/', '\\', '//', '\\/', '/./', '\\..\\'];
$prefixes = ['', '', '', '/', '\\', 'C:\\', 'c:/', './', $tmp . '/', $root . '/', '\\\\?\\'];

function randomEntry(array $parts, array $seps, array $prefixes): string
{
    $n = mt_rand(1, 4);
    $e = $prefixes[mt_rand(0, count($prefixes) - 1)];
    for ($i = 0; $i < $n; ++$i) {
        if ($i > 0)
            $e .= $seps[mt_rand(0, count($seps) - 1)];
        $e .= $parts[mt_rand(0, count($parts) - 1)];
    }
    if (mt_rand(0, 3) === 0 && !str_ends_with($e, '.bz2'))
        $e .= '.bz2';
    return $e;
}

function mutate(string $list): string
{
    $ops = mt_rand(1, 4);
    for ($i = 0; $i < $ops; ++$i) {
        $at = $list === '' ? 0 : mt_rand(0, strlen($list));
        switch (mt_rand(0, 3)) {
        case 0: $list = substr($list, 0, $at) . chr(mt_rand(0, 255)) . substr($list, $at); break;
        case 1: $list = substr($list, 0, $at) . substr($list, $at + mt_rand(1, 8)); break;
        case 2: $list = substr($list, 0, $at) . ['*', '\\', '/', '..', '.bz2'][mt_rand(0, 4)] .
                        substr($list, $at); break;
        default: $list .= '*' . ['a.bz2', '..\\secret.bz2', 'up\\secret.bz2'][mt_rand(0, 2)];
        }
    }
    return $list;
}

mt_srand($opts['seed']);
$cases = [];
// A list of good entries first: the harness must see every file served, or it proves nothing.
$good = ['a.bz2', 'sub\\b.bz2', 'sub/deeper\\c.bz2', 'in.bz2', 'sp ace.bz2', "\u{d6}dland.map.bz2"];
$cases[] = ['name' => 'good list', 'list' => implode('*', $good), 'expectAll' => true];
$cases[] = ['name' => 'list bomb', 'raw' => bzcompress(str_repeat('a', (16 << 20) + 1), 9)];
$cases[] = ['name' => 'too many entries', 'list' => str_repeat('a.bz2*', 100000) . 'a.bz2'];
$seeds = [];
foreach ($opts['replay'] as $dir) {
    foreach (is_dir($dir) ? scandir($dir) : [] as $f) {
        $path = "$dir/$f";
        if (!is_file($path))
            continue;
        $bytes = file_get_contents($path);
        if (str_ends_with($f, '.list')) {
            $cases[] = ['name' => $path, 'list' => $bytes];
            $seeds[] = $bytes;
        } elseif (str_ends_with($f, '.raw')) {
            $cases[] = ['name' => $path, 'raw' => $bytes];
        }
    }
}
$fixed = count($cases);

$start = microtime(true);
$stats = ['cases' => 0, 'served' => 0, 'empty' => 0, 'findings' => 0];
for ($c = 0;; ++$c) {
    if ($c < $fixed) {
        $case = $cases[$c];
    } else {
        $random = $c - $fixed;
        if ($opts['seconds'] > 0 ? microtime(true) - $start > $opts['seconds']
                                 : $random >= $opts['cases'])
            break;
        $kind = mt_rand(0, 9);
        if ($kind < 6 || !$seeds) {
            $entries = [];
            for ($i = mt_rand(1, 6); $i > 0; --$i)
                $entries[] = mt_rand(0, 2) === 0 ? $good[mt_rand(0, count($good) - 1)]
                                                 : randomEntry($parts, $seps, $prefixes);
            $case = ['name' => "random $random", 'list' => implode('*', $entries)];
        } elseif ($kind < 9) {
            $case = ['name' => "mutated $random", 'list' => mutate($seeds[mt_rand(0, count($seeds) - 1)])];
        } else {
            $bytes = '';
            for ($i = mt_rand(0, 64); $i > 0; --$i)
                $bytes .= chr(mt_rand(0, 255));
            if (mt_rand(0, 1))
                $bytes = substr(bzcompress('a.bz2*up\\secret.bz2'), 0, mt_rand(0, 30)) . $bytes;
            $case = ['name' => "garbage $random", 'raw' => $bytes];
        }
    }
    $payload = isset($case['raw']) ? $case['raw'] : bzcompress($case['list'], 9);
    $entries = null;
    if (isset($case['list'])) {
        $entries = explode('*', $case['list']);
    } else {
        $plain = @bzdecompress($case['raw']);
        if (is_string($plain))
            $entries = explode('*', $plain);
    }
    $answer = runCase($root, $tmp, $payload);
    ++$stats['cases'];
    $answer === '' ? ++$stats['empty'] : $stats['served'] += substr_count($answer, '<<');
    $why = judge($root, $markers, $entries, $answer);
    if ($why === null && !empty($case['expectAll']) &&
        substr_count($answer, '<<') !== count($entries))
        $why = 'a list of good entries was not served in full';
    if ($why !== null) {
        ++$stats['findings'];
        $show = isset($case['list']) ? $case['list'] : bin2hex($case['raw']);
        fwrite(STDOUT, "FINDING ({$case['name']}): $why\n  input: " .
                       addcslashes(substr($show, 0, 600), "\0..\37\177..\377") . "\n");
        if ($opts['findings'] !== null) {
            @mkdir($opts['findings'], 0777, true);
            $ext = isset($case['list']) ? 'list' : 'raw';
            $body = isset($case['list']) ? $case['list'] : $case['raw'];
            file_put_contents($opts['findings'] . '/finding-' . sha1($body) . ".$ext", $body);
        }
    }
}
printf("download.php: %d cases (%d fixed and replayed), %d files served, %d empty answers, " .
       "%d findings, %.1f s\n", $stats['cases'], $fixed, $stats['served'], $stats['empty'],
       $stats['findings'], microtime(true) - $start);
exit($stats['findings'] > 0 ? 1 : 0);

#pragma once
// The download phase: large entries (over the single-request limit) one GET each, the rest in
// POST batches to "download.php" whose answer is the listed streams back to back. Every
// response goes through OnFileData.
#include "transfer/File.h"
#include "transfer/TransferThread.h"

#include <cstddef>
#include <string>
#include <vector>

// Fetches files.xml from the base address into `body` with the run's transport, showing its
// progress: both bars' maxima from the response's length once its headers are in, then the
// amount, the average speed and both bars with every piece. False when the request failed or
// the answer grew past kManifestLimit. `name` is the file beside the base address (the list's
// signature is fetched the same way).
bool FetchManifest(TTransferThread* thread, std::string& body, const char* name = "files.xml");

// The largest update list a run takes; a larger answer is a failed transfer.
inline constexpr size_t kManifestLimit = size_t{64} * 1024 * 1024;

// Sends `request` for game-file data: the answer streams through the pipeline (OnFileData).
// The thread's request state holds its address and result afterwards.
HttpResult FetchFileData(TTransferThread* thread, HttpRequest request);

// One line for a request that failed or was refused: its address, the HTTP status if one came,
// the transport's failure text (not for an error page this side refused), and the server's own
// words from a plain-text error page (ServerText).
std::string RequestCause(const RequestState& request);
// "404 Not Found": the status and, for the common ones, its reason phrase.
std::string HttpStatusText(int status);
bool IsSuccessStatus(int status);
// A plain-text error page's words as one line, at most 200 bytes (then "..."), ill-formed
// UTF-8 as U+FFFD; empty for any other answer.
std::string ServerText(const RequestState& request);

// Moves every entry larger than the single-request limit ahead of the others in one pass;
// the large entries keep their order and the end entry stays last.
void MoveLargeFirst(std::vector<File>& entries);

// Fetches the work list (large entries first, then the end entry) of `total` bytes. True when
// everything arrived or there was nothing to fetch; false after a failed request (its box shown and
// the failed status set) or a folder that could not be made.
bool DownloadFiles(TTransferThread* thread, std::vector<File>& entries, int64_t total);

// Address of a single request: base address, the percent-encoded path with "/" separators,
// ".bz2"; every "%2F" in the result becomes "/".
std::string SingleRequestUrl(const std::string& baseUrl, const std::string& path,
                             platform::MessageSink& boxes = *platform::messageSink());

// A batch list's bounds beside its bytes (kBatchLimit), well inside what download.php takes
// (100,000 entries, 16 MiB of list) and the server's 8 MB request body: the list is sent
// bzip2-compressed and percent-encoded, which at worst triples it.
inline constexpr size_t kBatchEntries = 20000;
inline constexpr size_t kBatchListBytes = size_t{2} * 1024 * 1024;
// Whether a batch of `count` entries whose list (each name followed by "*") is `listBytes`
// long takes the entry named `next` (its UTF-8 path, without ".bz2") as well.
bool BatchHasRoom(size_t count, size_t listBytes, const std::string& next);

// The batch list compressed with bzip2 (block size 9).
std::string CompressList(const std::string& list);

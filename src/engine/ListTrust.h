#pragma once
// The checks a launcher with a public key makes on an update list before it uses it: the
// signature over the list's exact bytes, then its expiry and stamp. Each returns why the list
// is refused, or an empty text when it is accepted.
#include <pugixml.hpp>

#include <cstdint>
#include <string>

// `keyText` is the settings' base64 keys (one or more, separated by white space);
// `signatureFile` what the server sent as files.xml.sig or files.xml.sigs: a list is accepted
// when one of its lines is a signature by one of the keys.
std::string SignatureProblem(const std::string& keyText, const std::string& signatureFile,
                             const std::string& list);

// `stamp` is the list's stamp element; `expires` on it is required (decimal Unix seconds, not
// before `now`), and the list's stamp must not be lower than `vouchedStamp`, the last one a
// signed list brought (never data.dat's, which a run without a key may have set to anything).
std::string AgeProblem(const pugi::xml_node& stamp, int64_t listStamp, int64_t vouchedStamp,
                       int64_t now);

#pragma once
#include <map>
#include <string>
#include <string_view>

#include "platform/common/Bytes.h"

namespace tandril {

// Pure rules shared by sign-in, refresh, the registry and the loopback listener. No state, no
// network.
namespace AccountPolicy {

// 43 characters of Base64URL from 32 fresh random bytes; throws AccountError::transport when the
// system's generator fails.
std::string random();
// Standard Base64 with "+" -> "-", "/" -> "_" and no padding.
std::string base64URL(ByteView bytes);
// Names in ascending order, names and values percent-encoded outside A-Z a-z 0-9 - . _ ~, pairs
// joined by "&". Serves query strings and form bodies alike.
std::string form(const std::map<std::string, std::string>& parameters);
std::string percentEncode(std::string_view text);
// The authorisation code of a redirect's request target (path and query), or AccountError
// unauthorized (wrong path, state missing, wrong or repeated), cancelled (an "error" item) or
// malformed (not exactly one non-empty code of at most 4096 characters).
std::string callbackCode(std::string_view target, std::string_view state);
// Whether the token's payload carries exactly this "nonce". The signature is not checked: the
// token comes straight from the token endpoint over verified TLS.
bool nonceMatches(std::string_view idToken, std::string_view nonce);
bool validUID(std::string_view uid);
// Plain dotted IPv4 inside 100.64.0.0/10.
bool validNetBirdHost(std::string_view host);

}  // namespace AccountPolicy
}  // namespace tandril

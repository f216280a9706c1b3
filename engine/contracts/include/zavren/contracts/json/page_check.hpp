// Whether a JSON value has the form a page type (json/tables.hpp) gives it: the form the page's
// settings module declares, checked against what was actually written, such as a command's reply.
//
// A record's members must all be there (those the page may find missing, Presence::Optional,
// aside) and no others; an enum's text must be one of its texts; a union names one of its
// alternatives in its tag; a number is a JSON number (never null); Json takes anything.
//
// Thread safety: a pure function.
#pragma once

#include <optional>
#include <string>

#include "zavren/contracts/json/tables.hpp"

namespace zavren::contracts::json {

class Value;

// Where `value` leaves the form of `type`, with the path to it ("steps[2].category: missing"),
// or none when it fits.
std::optional<std::string> page_form_mismatch(const PageType& type, const Value& value);

}  // namespace zavren::contracts::json

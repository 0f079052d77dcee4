#pragma once

#include <string>

#include <boost/beast/core/error.hpp>

#include "server/http_app.h"

// The whole reply as it goes on the wire: status line, headers, and the body unless it answers a HEAD.
std::string reply_text(const HttpResponse& reply, unsigned version, bool keep_alive, bool head);

// The status that answers a request the parser could not take.
int refusal_status(const boost::beast::error_code& ec, bool header_done);

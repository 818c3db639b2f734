// The port a server names in its answer to EPSV (229, RFC 2428) and the
// address and port it names in its answer to PASV (227, RFC 959): one line
// of reply text in, the numbers out, nothing else looked at.
#pragma once
#include <cstdint>
#include <string_view>

// "229 Entering Extended Passive Mode (|||6446|)": any delimiter from "!" to
// "~", the same four times; a port from 1 to 65535. False for anything else.
bool parse_epsv_reply(std::string_view line, uint16_t* port);

// "227 Entering Passive Mode (h1,h2,h3,h4,p1,p2)", with or without the
// parentheses: six numbers from 0 to 255 after the code, and a port that is
// not 0. False for anything else.
bool parse_pasv_reply(std::string_view line, uint8_t (&address)[4], uint16_t* port);

#pragma once

// The whole wire protocol.

#include "proto/client_msg.hpp"
#include "proto/datagrams.hpp"
#include "proto/debug_text.hpp"
#include "proto/record_json.hpp"
#include "proto/records.hpp"
#include "proto/result.hpp"
#include "proto/server_msg.hpp"
#include "proto/trunk_msg.hpp"

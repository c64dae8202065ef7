// The named event that every state-changing request signals: the transport sets it, the table
// builder holds it open for as long as it lives.
#pragma once

constexpr const char* kCacheClearEventName = "Global\\QUOR_CACHE_CLEAR_EVENT";

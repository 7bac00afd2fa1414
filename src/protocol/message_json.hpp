#pragma once
// The JSON value inside a Message: for the wire code and its tests only, so that
// nothing else that reads messages compiles the JSON library.
#include "protocol/wire.hpp"

#include <nlohmann/json.hpp>

#include <memory>
#include <utility>

namespace vantorel::protocol {

struct Message::Value {
    nlohmann::json json;
};

inline Message make_message(nlohmann::json json) {
    return Message(std::make_unique<Message::Value>(Message::Value{std::move(json)}));
}

inline const nlohmann::json& json_of(const Message& message) { return message.value().json; }

}  // namespace vantorel::protocol

#include "zavren/backend/reply_text.hpp"

namespace zavren::backend {

std::string reply_text(const contracts::EngineError& error) {
  return error.to_string();
}

}  // namespace zavren::backend

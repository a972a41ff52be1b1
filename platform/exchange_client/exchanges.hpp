#pragma once
// Constructors of the exchange implementations (used by create_exchange).
#include <memory>

#include "platform/exchange_client/exchange_client.hpp"

namespace vt::xc::detail {

std::unique_ptr<ExchangeClient> make_kucoin(const Config& config);
std::unique_ptr<ExchangeClient> make_binance(const Config& config);

}  // namespace vt::xc::detail

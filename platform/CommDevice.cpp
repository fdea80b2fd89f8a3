#include "platform/CommDevice.h"

#include <mutex>
#include <utility>
#include <vector>

namespace {

struct ResolverList {
  std::mutex mutex;
  std::vector<PortResolver> resolvers;
};

ResolverList& Resolvers() {
  static ResolverList list;
  return list;
}

}  // namespace

void RegisterPortResolver(PortResolver resolver) {
  auto& list = Resolvers();
  std::lock_guard lock(list.mutex);
  list.resolvers.push_back(std::move(resolver));
}

void ClearPortResolvers() {
  auto& list = Resolvers();
  std::lock_guard lock(list.mutex);
  list.resolvers.clear();
}

std::optional<PortTarget> ResolvePortName(std::string_view name) {
  std::vector<PortResolver> resolvers;
  {
    // A copy, so that a resolver may itself register or clear resolvers.
    auto& list = Resolvers();
    std::lock_guard lock(list.mutex);
    resolvers = list.resolvers;
  }
  for (const auto& resolver : resolvers) {
    if (!resolver) continue;
    if (auto target = resolver(name)) return target;
  }
  return std::nullopt;
}

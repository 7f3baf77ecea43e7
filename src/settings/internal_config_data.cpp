#include "settings/internal_config_data.hpp"

#include <new>

namespace orvida {

void* createRecord()
{
    // The host hears of an exhausted allocator as a missing record, not as an exception.
    return new (std::nothrow) InternalConfigData{};
}

void destroyRecord(void* /*host*/, void* record)
{
    delete static_cast<InternalConfigData*>(record);
}

} // namespace orvida

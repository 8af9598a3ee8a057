#include "indexed_image.h"

#include "imaging/system/page_populator.h"

#include <new>
#include <utility>

namespace zarvex {

// Kept out of indexed_image.cpp, which the module of Qt's readers builds too: the module holds
// no page populator.

PageMapping::PageMapping(std::unique_ptr<PagePopulator> populator) : populator_(std::move(populator)) {}
PageMapping::PageMapping(PageMapping&&) noexcept = default;
PageMapping& PageMapping::operator=(PageMapping&&) noexcept = default;
PageMapping::~PageMapping() = default;

bool PageMapping::Running() const { return populator_ != nullptr && populator_->Running(); }

PageMapping IndexedImage::MapPagesForTopDownWrites() const
{
    // Without the memory for the populator the pages are mapped as they are written, as where no
    // thread can be started.
    return PageMapping(std::unique_ptr<PagePopulator>(
        new (std::nothrow) PagePopulator(storage_.Bits(), storage_.SizeInBytes(), 0)));
}

} // namespace zarvex

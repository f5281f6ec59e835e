// The province choice of a package that does not fit: the model behind the
// province dialog, without any window, so that the dialog and kvtool apply
// the same rules. Sizes come from the package's province data (the first
// entry of each table province, as the merge takes them); the ticked total
// may reach the capacity but never pass it, and at least one province must be
// ticked before the choice can be confirmed. Texts are GBK (app/update_texts.h).
// One thread at a time.
#pragma once

#include <cstdint>
#include <string>

#include "package/province_table.h"
#include "package/update_package.h"

enum {
    PROVINCE_CLICK_OK = 0,      // the box changed; the capacity text is to be rewritten
    PROVINCE_CLICK_REFUSED = 1, // the tick passed the capacity and was undone: show
                                // PROVINCE_TEXT_OVER_CAPACITY (caption PROVINCE_CAPTION)
    PROVINCE_CLICK_BAD_INDEX = 2,
};

class ProvinceChoice {
public:
    // A new showing: the package's provinceData (borrowed, read only; null
    // counts as no entries), the capacity in bytes, every box unticked.
    void Begin(const UpdatePackage* package, uint32_t capacity);

    // Bytes of province i (0-33): record count × record size of its first
    // entry (unsigned 32-bit), 0 when it has none.
    uint32_t GetProvinceSize(int32_t province) const;
    // Sum of GetProvinceSize over the ticked provinces.
    uint32_t GetSelectedSize() const;
    uint32_t Capacity() const { return m_capacity; }
    bool IsTicked(int32_t province) const;

    // The box of province i was set to `ticked` (an auto check box toggles
    // itself before its handler runs), then the capacity rule: when the ticked
    // total passes the capacity, the box is unticked again and the click
    // refused. Unticking never fails.
    int32_t OnProvinceClicked(int32_t province, bool ticked);
    // Toggles the box of province i, then OnProvinceClicked.
    int32_t Click(int32_t province);
    // Unticks every box.
    void Clear();

    // "分省数据包，最多可储存（%dK)数据，超过无法升级，请在地图上勾选。已勾选(%dK)。"
    // with capacity / 1024 and GetSelectedSize() / 1024 (truncated).
    std::string CapacityText() const;
    // The box text: the province name followed by "%dK" of its size / 1024 ("北京1464K").
    std::string BoxText(int32_t province) const;

    // OK: m_confirmed = 1 and m_selected = the ticks (1/0, table order).
    // 1 when at least one is ticked (the choice is made); 0 when none is: show
    // PROVINCE_TEXT_NONE_CHOSEN and keep choosing.
    int32_t Confirm();

    int32_t m_selected[PROVINCE_COUNT] = {}; // valid after a Confirm that returned 1
    int32_t m_confirmed = 0;

private:
    const ProvinceSection* m_section = nullptr;
    uint32_t m_capacity = 0;
    bool m_ticked[PROVINCE_COUNT] = {};
};

// The typed values of preference files: making, deep copies and equality.
#include "Preferences/PreferenceFile.h"

#include <cstring>

namespace Tesk { namespace Preferences {

// Makes, copies and compares preference values, whose mKind decides which member holds the
// content. Dictionaries and arrays sit behind shared pointers, so a plain copy shares them with
// its source; DeepCopy is what separates two trees, and Equals compares them by content.
PreferenceValue PreferenceValue::MakeDictionary() {
    PreferenceValue value;
    value.mKind = Kind::kDictionary;
    value.mDictionary = std::make_shared<Dictionary>();
    return value;
}

PreferenceValue PreferenceValue::MakeArray() {
    PreferenceValue value;
    value.mKind = Kind::kArray;
    value.mArray = std::make_shared<std::vector<PreferenceValue>>();
    return value;
}

// The plain copy takes over the scalar members and, at first, the shared pointers. Fresh
// containers then replace those, filled by recursion, so a change in one tree does not show in the
// other.
PreferenceValue PreferenceValue::DeepCopy() const {
    PreferenceValue copy = *this;
    if (mKind == Kind::kDictionary) {
        copy.mDictionary = std::make_shared<Dictionary>();
        for (const auto& entry : *mDictionary) copy.mDictionary->emplace(entry.first, entry.second.DeepCopy());
    } else if (mKind == Kind::kArray) {
        copy.mArray = std::make_shared<std::vector<PreferenceValue>>();
        for (const PreferenceValue& item : *mArray) copy.mArray->push_back(item.DeepCopy());
    }
    return copy;
}

bool PreferenceValue::Equals(const PreferenceValue& inOther) const {
    if (mKind != inOther.mKind) return false;
    switch (mKind) {
    case Kind::kData: return mData == inOther.mData;
    case Kind::kInteger: return mInteger == inOther.mInteger && mUnsigned == inOther.mUnsigned;
    case Kind::kBoolean: return mInteger == inOther.mInteger;
    case Kind::kReal:
    case Kind::kDate: return std::memcmp(&mReal, &inOther.mReal, sizeof mReal) == 0;
    case Kind::kString: return mString == inOther.mString;
    case Kind::kDictionary: {
        if (mDictionary->size() != inOther.mDictionary->size()) return false;
        auto other = inOther.mDictionary->begin();
        for (const auto& entry : *mDictionary) {
            if (entry.first != other->first || !entry.second.Equals(other->second)) return false;
            ++other;
        }
        return true;
    }
    case Kind::kArray: {
        if (mArray->size() != inOther.mArray->size()) return false;
        for (std::size_t index = 0; index < mArray->size(); ++index)
            if (!(*mArray)[index].Equals((*inOther.mArray)[index])) return false;
        return true;
    }
    }
    return false;
}

}} // namespace Tesk::Preferences

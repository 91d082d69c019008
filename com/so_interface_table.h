// Building the type tables of the four device interfaces: the thirteen common members (dispatch ids
// 0x60010000 to 0x6001000C) followed by the class's device members. Included by the interface
// units only.
#pragma once

#include "com/OleSO_DeviceInterface.h"
#include "platform/dispatch.h"

#include <cstddef>

// The members of one interface, common ones first.
template <size_t N>
struct SoMemberTable
{
    plat::MemberInfo members[N];
};

constexpr size_t kCommonMemberCount = 13;

template <class T, size_t D>
consteval SoMemberTable<kCommonMemberCount + D> MakeSoMembers(const plat::MemberInfo (&device)[D])
{
    using B = plat::DispBuilder<T>;
    SoMemberTable<kCommonMemberCount + D> t{{
        B::template Method<&T::OpenService>("OpenService", SoDispId(0), "DeviceClass, DeviceName, Disp"),
        B::template Method<&T::Close>("Close", SoDispId(1)),
        B::template Method<&T::Claim>("Claim", SoDispId(2), "TimeoutMS"),
        B::template Method<&T::ReleaseDevice>("Release", SoDispId(3)),
        B::template Method<&T::CheckHealth>("CheckHealth", SoDispId(4), "Level"),
        B::template Method<&T::COFreezeEvents>("COFreezeEvents", SoDispId(5), "Freeze"),
        B::template Method<&T::ClearInput>("ClearInput", SoDispId(6)),
        B::template Method<&T::ClearOutput>("ClearOutput", SoDispId(7)),
        B::template Method<&T::DirectIO>("DirectIO", SoDispId(8), "Command, pData, pString"),
        B::template Method<&T::GetPropertyNumber>("GetPropertyNumber", SoDispId(9), "PropIndex"),
        B::template Method<&T::GetPropertyString>("GetPropertyString", SoDispId(10), "PropIndex"),
        B::template Method<&T::SetPropertyNumber>("SetPropertyNumber", SoDispId(11), "PropIndex, Number"),
        B::template Method<&T::SetPropertyString>("SetPropertyString", SoDispId(12), "PropIndex, String"),
    }};
    for (size_t i = 0; i < D; ++i)
        t.members[kCommonMemberCount + i] = device[i];
    return t;
}

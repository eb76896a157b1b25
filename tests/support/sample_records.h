#pragma once

#include <QByteArray>

// Lines of the sample record files the tests, benchmarks and pictures program units from; each puts its file
// together from the header and the records it needs.
namespace strovane::test::records {

inline const QByteArray Header = "Instance,Location,NETBIOS,M/S,Master,ID,IPv4,Mask,Gateway,TCP Port,Type,Key\r\n";
// A master of the simulator's default unit type.
inline const QByteArray RackA1 =
    "Rack A1,Hall 2 Row 4,RACKA1,Master,,61,192.168.10.21,255.255.255.0,192.168.10.1,1243,marlox_kvb_310te,"
    "8F2C61D04BA97E358F2C61D04BA97E35\r\n";
// A slave of Rack A1, its defaults left to the record editor.
inline const QByteArray RackA2 = "Rack A2,Hall 2 Row 4,RACKA2,Slave,Rack A1,2,,,,,marlox_kvb_310te,\r\n";
// A slave with mistakes: too long an instance, a lower-case NETBIOS name, an address out of range.
inline const QByteArray RackA3WithMistakes =
    "Rack A3 upper shelf,Hall 2 Row 4,rack-a3,Slave,Rack A1,3,192.168.10.300,,,,marlox_kvb_310te,\r\n";
// A master of another unit type.
inline const QByteArray RackB1 =
    "Rack B1,Hall 2 Row 5,RACKB1,Master,,61,192.168.10.31,255.255.255.0,192.168.10.1,1243,marlox_kvb_520te,"
    "1D7A40C95E3B82F61D7A40C95E3B82F6\r\n";

}  // namespace strovane::test::records

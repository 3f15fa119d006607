// The server's access list on any --allow text and any peer address: a list is taken whole or
// refused whole with a message; every range it holds is a real range of its protocol (an IPv4
// range has at most 32 prefix bits) and lets its own address in; an IPv4 peer is judged the same
// whether it arrives as IPv4 or as an IPv4-mapped IPv6 address.

#include "fuzz/fuzzsupport.h"
#include "server/doors/clientfilter.h"

#include <QStringList>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    QByteArrayView input(data, qsizetype(size));
    const quint32 peerIPv4 = FuzzSupport::takeNumber(input);
    const QString list = QString::fromUtf8(input);

    ClientFilter filter;
    if (!filter.parse(list)) {
        FUZZ_CHECK(!filter.errorString().isEmpty() && filter.allowsEveryone());
        return 0;
    }
    FUZZ_CHECK(filter.errorString().isEmpty());
    FUZZ_CHECK(filter.allowsEveryone() == (filter.describe() == QStringLiteral("any address")));

    if (!filter.allowsEveryone()) {
        for (const QString &shown : filter.describe().split(QStringLiteral(", "))) {
            const QPair<QHostAddress, int> range = QHostAddress::parseSubnet(shown);
            FUZZ_CHECK(!range.first.isNull());
            const int bits = range.first.protocol() == QAbstractSocket::IPv4Protocol ? 32 : 128;
            FUZZ_CHECK(shown.endsWith(QLatin1Char('/') + QString::number(range.second)));
            FUZZ_CHECK(range.second >= 0 && range.second <= bits);
            FUZZ_CHECK(filter.allows(range.first));
        }
    }

    const QHostAddress peer(peerIPv4);
    const QHostAddress mapped(QStringLiteral("::ffff:") + peer.toString());
    FUZZ_CHECK(filter.allows(peer) == filter.allows(mapped));
    return 0;
}

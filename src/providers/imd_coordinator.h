#pragma once

#include <QList>
#include <QString>

#include <cstdint>
#include <optional>
#include <vector>

// Intermodulation coordination of transmitter carriers, in whole kHz. Pure code: no bus, no
// widgets, no Qt objects.
//
// Transmitters that share a room mix. For carriers f1, f2, f3 (distinct) the products checked are
//   - 3rd order, two transmitters:   2 f1 - f2
//   - 5th order, two transmitters:   3 f1 - 2 f2
//   - 3rd order, three transmitters: f1 + f2 - f3
// A set of carriers is compatible when every two carriers lie at least the carrier guard apart and
// no product of the set lies closer to a carrier of the set than that product's guard.
//
// Guard edge: a distance equal to the guard is accepted; only a distance strictly below the guard
// is a conflict (500.000 and 500.350 live together under the default 350 kHz carrier guard).
struct ImdGuards {
    int carrierKHz = 350;   // between two carriers
    int thirdOrderKHz = 100; // from a 2 f1 - f2 product
    int fifthOrderKHz = 50;  // from a 3 f1 - 2 f2 product
    int threeTxKHz = 50;     // from a f1 + f2 - f3 product
};

// One reason why a carrier cannot sit where it is. text() is the form shown to users, for example
// "502.000: 3rd-order product of 500.000 and 501.000".
struct ImdConflict {
    enum class Kind : std::uint8_t {
        carrierSpacing,   // victim lies within the carrier guard of sources[0]
        thirdOrder,       // victim is hit by 2 sources[0] - sources[1]
        fifthOrder,       // victim is hit by 3 sources[0] - 2 sources[1]
        threeTransmitter, // victim is hit by sources[0] + sources[1] - sources[2]
        ownThirdOrder,    // 2 victim - sources[0] hits the carrier at hitKHz
        ownFifthOrder,    // 3 victim - 2 sources[0] or 3 sources[0] - 2 victim hits hitKHz
    };
    int victimKHz = 0;     // the carrier (or candidate) that cannot stay
    Kind kind = Kind::carrierSpacing;
    QList<int> sourcesKHz; // the other carriers that make the product (one for carrierSpacing)
    int productKHz = 0;    // where the product lands (the other carrier for carrierSpacing)
    int hitKHz = 0;        // own products: the carrier the product hits
    int guardKHz = 0;      // the guard that was not kept

    QString text() const;
    bool operator==(const ImdConflict &) const = default;
};

// The result for one candidate of coordinate().
struct ImdCandidateResult {
    int frequencyKHz = 0;
    bool accepted = false;
    std::optional<ImdConflict> reason; // the first conflict found; empty when accepted
};

// A growing compatible set: fixed carriers first, then candidates accepted one at a time. The
// products of the set are kept sorted per kind, and adding a carrier merges in only the products
// it makes with the carriers already there. The three-transmitter products grow as n^3/2 (about
// 125,000 for 64 carriers, 12 bytes each).
class ImdCoordinator {
public:
    explicit ImdCoordinator(ImdGuards guards = {});

    const ImdGuards &guards() const { return _guards; }

    // Adds a carrier that stays where it is, whatever it conflicts with.
    void addFixed(int kHz);
    // The first conflict that adding kHz to the set would create, or none. Checked in this order:
    // carrier spacing, a 3rd-order, 5th-order, three-transmitter product of the set landing on
    // kHz, then a 3rd-order and a 5th-order product of kHz with one carrier landing on another
    // (the nearest within each kind; a three-transmitter product of kHz landing on a carrier is
    // always also a product of the set landing on kHz, at the same distance).
    std::optional<ImdConflict> check(int kHz) const;
    // Adds kHz when it is compatible with the set; otherwise answers the reason and leaves the set.
    std::optional<ImdConflict> tryAdd(int kHz);

    const std::vector<int> &carriers() const { return _carriers; } // in the order they were added
    std::size_t productCount() const;

    // Fixed carriers stay, candidates are taken greedily in their order: each is accepted when the
    // fixed carriers plus the candidates accepted before it plus itself are compatible.
    static QList<ImdCandidateResult> coordinate(const QList<int> &fixedKHz, const QList<int> &candidatesKHz,
                                                ImdGuards guards = {});
    // Every conflict within one list of carriers: each pair closer than the carrier guard once
    // (at the later of the two), and each product of the other carriers that lands on a carrier.
    // In list order of the victims, then in the order of check().
    static QList<ImdConflict> conflicts(const QList<int> &kHz, ImdGuards guards = {});

    // MHz as whole kHz, rounded half away from zero.
    static int toKHz(double mhz);
    // "502.000"
    static QString mhzText(int kHz);

private:
    struct Product {
        int kHz;
        std::uint16_t a, b, c; // indices into _carriers (c unused for two-transmitter products)
        bool operator<(const Product &o) const { return kHz < o.kHz; }
    };
    enum { third = 0, fifth = 1, threeTx = 2 };

    void _add(int kHz);
    QList<int> sourcesOf(int kind, const Product &p) const;
    std::optional<ImdConflict> _nearestProduct(int kind, int kHz, int guard, int skipIndex) const;
    std::optional<ImdConflict> _nearestCarrier(int kHz, int guard, int skipIndex) const;
    std::optional<ImdConflict> _check(int kHz, int selfIndex) const;

    ImdGuards _guards;
    std::vector<int> _carriers;
    std::vector<std::pair<int, int>> _sortedCarriers; // (kHz, index)
    std::vector<Product> _products[3];
};

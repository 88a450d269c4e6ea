#pragma once
// The fixed waits of the programs, shortened for tests by the factor in the
// environment variable PARCELOX_TEST_TIMESCALE (e.g. "0.01"; above 0 and at
// most 1, otherwise 1). Read once, at the first use.
namespace px {

// The factor (1 when unset).
double test_time_scale();

// `ms` times the factor; at least 1 of a wait that was not 0.
long long test_scaled_ms(long long ms);

}  // namespace px

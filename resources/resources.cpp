// The library's content is its compiled-in resources; this file only gives
// it a translation unit.
namespace updater_resources {
int anchor = 0;
}

#include "ParameterCatalogue.h"

namespace korvanel
{

const std::vector<ParameterSpec>& getParameterSpecs()
{
    // The rows are generated at build time from catalogue.json, which the page's
    // parameter table is generated from too.
    static const std::vector<ParameterSpec> specs {
#include "ParameterCatalogueRows.inc"
    };

    return specs;
}

} // namespace korvanel

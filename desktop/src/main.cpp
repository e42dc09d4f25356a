#include "suvo.hpp"

#include "vesmarin/app.hpp"
#include "vesmarin/options.hpp"

int main(int argc, char** argv) {
    vesmarin::Args args = vesmarin::process_args(argc, argv);
    vesmarin::AppConfig config = suvo::app_config(args);
    return vesmarin::run(config, suvo::make_app, args);
}

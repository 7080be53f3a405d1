// Usage: node validate-sbom.js FILE: checks a CycloneDX 1.6 JSON SBOM against the CycloneDX schema.
'use strict';
const fs = require('fs');
const { Validation } = require('@cyclonedx/cyclonedx-library');

const validator = new Validation.JsonStrictValidator('1.6');
validator.validate(fs.readFileSync(process.argv[2], 'utf8')).then(
  (errors) => {
    if (errors) {
      console.error(JSON.stringify(errors, null, 2));
      process.exit(1);
    }
  },
  (failure) => {
    console.error(String(failure));
    process.exit(2);
  });

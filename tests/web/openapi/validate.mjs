// Validates an OpenAPI document with the pinned validator of package.json and prints its routes,
// one "METHOD /path" a line. Usage: node validate.mjs VALIDATOR_DIR DOCUMENT
import { pathToFileURL } from 'node:url';
import path from 'node:path';

const [validatorDir, document] = process.argv.slice(2);
const entry = path.join(validatorDir, 'node_modules', '@apidevtools', 'swagger-parser', 'lib', 'index.js');
const { default: SwaggerParser } = await import(pathToFileURL(entry).href);
try {
    const api = await SwaggerParser.validate(document);
    const methods = ['get', 'put', 'post', 'delete', 'options', 'head', 'patch', 'trace'];
    for (const [route, item] of Object.entries(api.paths)) {
        for (const method of methods) {
            if (item[method])
                console.log(`${method.toUpperCase()} ${route}`);
        }
    }
} catch (error) {
    console.error(error.message);
    process.exit(1);
}
